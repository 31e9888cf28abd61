/*
 * Turns the stored rows of an uncompressed bitmap into 0xRRGGBB pixels, top row first.
 * DecodeBitmapRows checks both buffer sizes once, then walks the rows and either looks up a colour
 * table index or splits a pixel by its masks. The index error is built in its own function because
 * the RLE decoder reports the same one.
 */
#include "tools/image/bitmap_rows.h"

namespace tarvo {

Error IndexBeyondPalette(const std::string& path, int x, int y, unsigned index,
                         std::size_t paletteSize) {
    return Error{path + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                 ") uses colour " + std::to_string(index) + ", but the colour table has only " +
                 std::to_string(paletteSize) + (paletteSize == 1 ? " entry" : " entries") +
                 "; save the picture again"};
}

Status DecodeBitmapRows(const BitmapFileInfo& info, std::span<const std::uint8_t> data,
                        std::span<std::uint32_t> pixels, const std::string& path) {
    const auto width = static_cast<std::size_t>(info.width);
    const auto height = static_cast<std::size_t>(info.height);
    const std::uint64_t stride = info.Stride();
    if (pixels.size() != width * height)
        return Error{path + ": the pixel buffer does not fit the picture"};
    // This check keeps the unchecked pointer reads below inside data. Extra bytes after the last
    // row are accepted.
    if (data.size() < stride * height)
        return Error{path + ": the bitmap is cut short (its rows need " +
                     std::to_string(stride * height) + " bytes, the file has " +
                     std::to_string(data.size()) + " after its headers); save it again"};

    const auto bits = static_cast<unsigned>(info.bitsPerPixel);
    // This is 0 for 1 and 4-bit pictures, which take the indexed branch and don't use it.
    const std::size_t bytesPerPixel = bits / 8;
    for (std::size_t row = 0; row < height; ++row) {
        // Stored rows go from the bottom of the picture up, unless top-down.
        const std::size_t y = info.topDown ? row : height - 1 - row;
        const std::uint8_t* stored = data.data() + row * stride;
        std::uint32_t* out = pixels.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            if (info.storage == BitmapStorage::kIndexed) {
                const std::size_t bit = x * bits;
                // The leftmost pixel sits in the highest bits. With 4 bits, x = 3 gives bit 12, so
                // byte 1 is shifted by 8 - 4 - 4 = 0 and masked with 15: its low nibble.
                const unsigned index =
                    (stored[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= info.palette.size())
                    return IndexBeyondPalette(path, static_cast<int>(x), static_cast<int>(y), index,
                                              info.palette.size());
                out[x] = info.palette[index];
            } else {
                std::uint32_t pixel = 0;
                // Pixels are stored low byte first: the bytes 0x1F, 0xF8 give 0xF81F.
                for (std::size_t i = 0; i < bytesPerPixel; ++i)
                    pixel |= std::uint32_t{stored[x * bytesPerPixel + i]} << (8 * i);
                out[x] = ColourOfPixel(pixel, info.fields);
            }
        }
    }
    return {};
}

}  // namespace tarvo
