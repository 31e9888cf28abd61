// Colour channels of 16, 24 and 32-bit bitmap pixels: where each channel lies
// in the pixel (its bit mask) and how a channel of n bits becomes 8 bits.
#pragma once

#include <cstdint>

#include "platform/expected.h"

namespace tarvo {

// One colour channel: bits bits, starting shift bits above the pixel's lowest bit.
struct ChannelField {
    unsigned shift = 0;
    unsigned bits = 0;
};

struct PixelFields {
    ChannelField red;
    ChannelField green;
    ChannelField blue;
};

// 16-bit pixels without masks: 5-5-5 (0x7C00, 0x03E0, 0x001F).
inline constexpr std::uint32_t kDefault16Masks[3] = {0x7C00, 0x03E0, 0x001F};
// 24 and 32-bit pixels without masks: one byte each, blue lowest.
inline constexpr std::uint32_t kDefault32Masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// The fields of the red, green and blue masks of a pixel of bitsPerPixel
// bits. A mask must be one unbroken run of set bits inside the pixel, and no
// two may share a bit; the error says which mask is wrong.
Expected<PixelFields> FieldsOfMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                    int bitsPerPixel);

// A channel value of bits bits scaled to 8 bits by repeating its bits from
// the top (5 bits: (v << 3) | (v >> 2), so 0x1F gives 0xFF and 0 gives 0);
// a wider channel keeps its top 8 bits.
std::uint32_t ScaleChannel(std::uint32_t value, unsigned bits);

// The 0xRRGGBB colour of a pixel; bits outside the three fields (alpha,
// unused) play no part.
std::uint32_t ColourOfPixel(std::uint32_t pixel, const PixelFields& fields);

}  // namespace tarvo
