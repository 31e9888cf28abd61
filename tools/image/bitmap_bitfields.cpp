/*
 * Turns the colour masks of a bitmap into shift and width pairs and uses them to convert pixels to
 * 0xRRGGBB. FieldsOfMasks has to accept the masks first: ColourOfPixel does not check its fields
 * and relies on shifts below 32.
 */
#include "tools/image/bitmap_bitfields.h"

#include <bit>
#include <cstdio>
#include <string>

namespace tarvo {

namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

Expected<ChannelField> FieldOfMask(std::uint32_t mask, const char* name, int bitsPerPixel) {
    // Shifting a 32-bit value by 32 is undefined, so full width is a case of its own.
    const std::uint32_t pixelBits =
        bitsPerPixel >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bitsPerPixel) - 1;
    // This must come before the shift below: a zero mask has 32 trailing zeros.
    if (mask == 0)
        return Error{std::string("its ") + name + " mask is 0"};
    if ((mask & ~pixelBits) != 0)
        return Error{std::string("its ") + name + " mask " + Hex(mask) + " reaches past the " +
                     std::to_string(bitsPerPixel) + "-bit pixel"};
    const auto shift = static_cast<unsigned>(std::countr_zero(mask));
    const auto bits = static_cast<unsigned>(std::popcount(mask));
    // A single run, moved down to bit 0, equals 2^bits − 1. Mask 0x7E0 gives shift 5, 6 bits and
    // 0x3F; mask 0x5 has 2 bits but is not 3, so it is refused.
    if ((mask >> shift) != (bits == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1))
        return Error{std::string("its ") + name + " mask " + Hex(mask) + " is not one run of bits"};
    return ChannelField{shift, bits};
}

}  // namespace

Expected<PixelFields> FieldsOfMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                    int bitsPerPixel) {
    auto r = FieldOfMask(red, "red", bitsPerPixel);
    if (!r)
        return r.error();
    auto g = FieldOfMask(green, "green", bitsPerPixel);
    if (!g)
        return g.error();
    auto b = FieldOfMask(blue, "blue", bitsPerPixel);
    if (!b)
        return b.error();
    if ((red & green) != 0 || (red & blue) != 0 || (green & blue) != 0)
        return Error{"its colour masks " + Hex(red) + ", " + Hex(green) + " and " + Hex(blue) +
                     " overlap"};
    return PixelFields{*r, *g, *b};
}

std::uint32_t ScaleChannel(std::uint32_t value, unsigned bits) {
    if (bits == 0)
        return 0;
    // Wider channels keep their top 8 bits; the value must not have bits above its width.
    if (bits >= 8)
        return (value >> (bits - 8)) & 0xFF;
    std::uint32_t scaled = 0;
    // Place copies of the value from the top of the byte down; the last copy
    // is cut at the byte's lowest bit.
    for (int shift = 8 - static_cast<int>(bits); shift > -static_cast<int>(bits);
         shift -= static_cast<int>(bits))
        scaled |= shift >= 0 ? value << shift : value >> -shift;
    return scaled & 0xFF;
}

std::uint32_t ColourOfPixel(std::uint32_t pixel, const PixelFields& fields) {
    // With a 5-bit red field at shift 11, pixel 0xF800 yields 0x1F, scaled to 0xFF, and the colour
    // 0xFF0000.
    auto channel = [pixel](const ChannelField& field) {
        const std::uint32_t value =
            (pixel >> field.shift) & (field.bits >= 32 ? 0xFFFFFFFFu : (1u << field.bits) - 1);
        return ScaleChannel(value, field.bits);
    };
    return channel(fields.red) << 16 | channel(fields.green) << 8 | channel(fields.blue);
}

}  // namespace tarvo
