// Writes BMP files for tests in every layout a user may hand in: palette
// pictures of 1, 4 and 8 bits, 16-bit (5-5-5 or 5-6-5 bit fields), 24 and
// 32-bit, RLE8 and RLE4 compression, bottom-up and top-down rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::testing {

enum class BmpLayout {
    kPalette1,
    kPalette4,
    kPalette8,
    kRle4,
    kRle8,
    kRgb555,        // 16 bits, no compression
    kBitfields565,  // 16 bits with 5-6-5 masks
    kRgb24,
    kRgb32,
};

struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // top row first, 0xRRGGBB
};

// The file bytes. Palette layouts need at most 2, 16 or 256 colours; 16-bit
// layouts store each channel's top bits only. topDown stores the top row
// first (not allowed with RLE).
std::vector<std::uint8_t> MakeBmp(const TestPicture& picture, BmpLayout layout,
                                  bool topDown = false);

void WriteBmp(const std::string& path, const TestPicture& picture,
              BmpLayout layout = BmpLayout::kRgb24, bool topDown = false);

}  // namespace tarvo::testing
