// The pixel rows of an uncompressed bitmap: colour table indices of 1, 4 or 8
// bits, or 16, 24 and 32-bit pixels split into colour channels.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/expected.h"
#include "tools/image/bitmap_header.h"

namespace tarvo {

// Fills pixels (width * height, top row first, 0xRRGGBB) from data, the
// bytes from the file's pixel offset on. Every pixel is written when this
// succeeds. Refuses, naming path, rows that the data does not hold whole and
// an index beyond the colour table (naming the pixel).
Status DecodeBitmapRows(const BitmapFileInfo& info, std::span<const std::uint8_t> data,
                        std::span<std::uint32_t> pixels, const std::string& path);

// The error for a pixel whose colour table index lies beyond the table; x
// and y count from the top left of the picture as displayed.
Error IndexBeyondPalette(const std::string& path, int x, int y, unsigned index,
                         std::size_t paletteSize);

}  // namespace tarvo
