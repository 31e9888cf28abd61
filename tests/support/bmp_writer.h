// Writes BMP files for tests in every layout a user may hand in: palette
// pictures of 1, 4 and 8 bits, 16-bit (5-5-5, 5-6-5 and 1-5-5-5 with an alpha
// bit, with or without colour masks), 24 and 32-bit (with or without masks),
// RLE8 and RLE4 compression, bottom-up and top-down rows, and every form of
// the information header. MakeRawBmp writes any header fields around pixel
// data given byte for byte (an RLE stream, 16-bit values).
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
    kBitfields555,  // 16 bits with 5-5-5 masks
    kArgb1555,      // 16 bits with 5-5-5 masks and a set alpha bit 0x8000
    kRgb24,
    kRgb32,            // blue, green, red, zero
    kBitfields32,      // 32 bits with masks: red lowest, blue third, alpha bytes set
    kBitfields101010,  // 32 bits with masks of 10 bits per channel
};

struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // top row first, 0xRRGGBB
};

struct BmpOptions {
    BmpLayout layout = BmpLayout::kRgb24;
    bool topDown = false;  // rows stored top row first (negative height)
    // The information header's size: 12 (core form: 16-bit sizes, 3-byte
    // colour table entries, bottom-up only), 16 to 64 other than 40, 52 and
    // 56 (OS/2 form), 40, 52, 56, 108 or 124. Masks follow a 40-byte header
    // (with an alpha mask: compression 6) and lie inside larger ones.
    std::uint32_t headerSize = 40;
};

// The file bytes. Palette layouts need at most 2, 16 or 256 colours; 16-bit
// layouts store each channel's top bits only, 10-bit channels the 8 bits
// followed by their top two.
std::vector<std::uint8_t> MakeBmp(const TestPicture& picture, const BmpOptions& options);
std::vector<std::uint8_t> MakeBmp(const TestPicture& picture, BmpLayout layout,
                                  bool topDown = false);

void WriteBmp(const std::string& path, const TestPicture& picture,
              BmpLayout layout = BmpLayout::kRgb24, bool topDown = false);

// Header fields for MakeRawBmp.
struct BmpFields {
    std::uint32_t headerSize = 40;  // as in BmpOptions
    int width = 1;
    int height = 1;  // negative: top-down
    int bitsPerPixel = 24;
    std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 masks, 6 masks with alpha
    // Red, green, blue (and alpha) masks: written after a 40-byte header, or
    // into the header of 52 bytes and more. Empty: none.
    std::vector<std::uint32_t> masks;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB; its size is the header's colour count
};

// A BMP file of the given header fields whose pixel data (right after the
// colour table) is pixelData as given.
std::vector<std::uint8_t> MakeRawBmp(const BmpFields& fields,
                                     const std::vector<std::uint8_t>& pixelData);

}  // namespace tarvo::testing
