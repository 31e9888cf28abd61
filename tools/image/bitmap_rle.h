// Run-length coded bitmaps (RLE8 and RLE4): runs of one index (RLE4: two
// alternating indices), absolute runs, end-of-line, delta and end-of-bitmap
// escapes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/expected.h"
#include "tools/image/bitmap_header.h"

namespace tarvo {

// Fills pixels (width * height, top row first, 0xRRGGBB) from the RLE data
// (the bytes from the file's pixel offset on). Every pixel is written when
// this succeeds: pixels the stream skips (a delta escape, an end-of-line
// before the row's end, an end-of-bitmap before the last row) take colour
// table entry 0, and pixels a run places beyond the end of its row are
// dropped. The stream ends at its end-of-bitmap escape, or once an
// end-of-line or delta has left the last row. Refuses, naming path, data
// that ends before that or a run that reaches past the data ("cut short"),
// and an index beyond the colour table.
Status ExpandBitmapRle(const BitmapFileInfo& info, std::span<const std::uint8_t> data,
                       std::span<std::uint32_t> pixels, const std::string& path);

}  // namespace tarvo
