/*
 * Builds small BMP files in memory, hands them to CheckBitmapFile and compares either the fields
 * it reports or the text of its refusal. Well-formed files come from MakeBmp; MakeRawBmp, through
 * Raw, builds header combinations chosen field by field. With and First then patch or cut a
 * finished file, so a case differs from a readable one in a known place. The refusal tests are
 * tables of file and hint, where the hint is the part of the message that must appear.
 */
#include "tools/image/bitmap_header.h"

#include <gtest/gtest.h>

#include "tests/support/bmp_writer.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::BmpFields;
using testing::BmpLayout;
using testing::BmpOptions;
using testing::MakeBmp;
using testing::MakeRawBmp;
using testing::TestPicture;

// The pixels are all 0, since these tests look at headers and not at colours. Width is widened
// before the multiplication, so the product is computed as std::size_t.
TestPicture Filled(int width, int height) {
    return TestPicture{width, height, std::vector<std::uint32_t>(std::size_t(width) * height, 0)};
}

// The whole file serves as the head and its real length as the file size, so a cut or patched file
// is judged by exactly the bytes it has.
Expected<BitmapFileInfo> Check(const Bytes& file) {
    return CheckBitmapFile(file, file.size(), "/img/p.bmp");
}

TEST(CheckBitmapFile, ReadsSizeOrientationAndDepth) {
    auto bottomUp = Check(MakeBmp(Filled(7, 3), BmpLayout::kPalette4));
    ASSERT_TRUE(bottomUp) << bottomUp.error().message;
    EXPECT_EQ(bottomUp->width, 7);
    EXPECT_EQ(bottomUp->height, 3);
    EXPECT_FALSE(bottomUp->topDown);
    EXPECT_EQ(bottomUp->bitsPerPixel, 4);

    // 255 is the largest side accepted. The third argument stores the rows top first, and the
    // reported height must still be positive, with the order told by topDown alone.
    auto topDown = Check(MakeBmp(Filled(255, 255), BmpLayout::kRgb32, true));
    ASSERT_TRUE(topDown) << topDown.error().message;
    EXPECT_EQ(topDown->height, 255);
    EXPECT_TRUE(topDown->topDown);

    // The 12-byte core header keeps 16-bit sizes.
    Bytes core = {'B', 'M', 0, 0, 0, 0, 0, 0,  0, 0, 26, 0, 0, 0, 12, 0, 0,
                  0,   2,   0, 1, 0, 1, 0, 24, 0, 0, 0,  0, 0, 0, 0,  0, 0};
    // The pixels start at byte 26, which is 14 for the file header plus 12 for this one. One row
    // of two 24-bit pixels is 6 bytes padded to 8, so the array holds 34 bytes and is just long
    // enough to pass the row check.
    auto coreInfo = CheckBitmapFile(core, core.size(), "/img/p.bmp");
    ASSERT_TRUE(coreInfo) << coreInfo.error().message;
    EXPECT_EQ(coreInfo->width, 2);
    EXPECT_EQ(coreInfo->bitsPerPixel, 24);
}

TEST(CheckBitmapFile, RefusesWhatCannotBeConvertedNamingTheFile) {
    // A row of five 24-bit pixels takes 15 bytes and one of padding, so three rows need 48. Losing
    // a single byte must already be refused, because padding counts towards the rows.
    Bytes cut = MakeBmp(Filled(5, 3), BmpLayout::kRgb24);
    cut.pop_back();
    Bytes zeroWide = MakeBmp(Filled(1, 1), BmpLayout::kRgb24);
    // Byte 18 is the low byte of the width, right after the 14-byte file header and the 4-byte
    // header size. Clearing it turns a width of 1 into 0.
    zeroWide[18] = 0;
    const std::pair<Bytes, const char*> cases[] = {
        {cut, "cut short"},
        {MakeBmp(Filled(256, 1), BmpLayout::kRgb24), "256 x 1"},
        {MakeBmp(Filled(1, 256), BmpLayout::kRgb24, true), "1 x 256"},
        {zeroWide, "0 x 1"},
        {Bytes{'G', 'I', 'F', '8', '9', 'a'}, "not a BMP"},
        {Bytes(60, 0), "not a BMP"},
    };
    for (const auto& [file, hint] : cases) {
        auto info = Check(file);
        ASSERT_FALSE(info) << hint;
        EXPECT_NE(info.error().message.find("/img/p.bmp"), std::string::npos);
        EXPECT_NE(info.error().message.find(hint), std::string::npos) << info.error().message;
    }
}

using Masks = std::vector<std::uint32_t>;

// A 2 x 2 picture of the given header fields and 64 bytes of pixel data.
Bytes Raw(std::uint32_t headerSize, int bits, std::uint32_t compression, Masks masks = {},
          std::vector<std::uint32_t> palette = {}) {
    // 64 bytes are enough for each depth used here: even at 64 bits per pixel, two rows of two
    // pixels need only 32. A refusal therefore comes from the header fields and not from missing
    // rows.
    return MakeRawBmp(
        BmpFields{headerSize, 2, 2, bits, compression, std::move(masks), std::move(palette)},
        Bytes(64, 0));
}

// Sets the 32-bit field at a file offset.
Bytes With(Bytes file, std::size_t at, std::uint32_t value) {
    // BMP fields are stored low byte first, so 256 is written as 0, 1, 0, 0. The file is taken by
    // value, which lets several cases patch the same constant.
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return file;
}

// The size must not exceed the file's length, as the end iterator is computed without a check.
Bytes First(const Bytes& file, std::size_t size) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(CheckBitmapFile, SaysWhatIsWrongWithTheHeaders) {
    // The header lengths expected below follow from these three files: 14 + 124 = 138 here, 14 +
    // 40 + 12 bytes of masks = 66 for the next, and 14 + 40 + two 4-byte colours = 62 for the
    // last.
    const Bytes v5 = MakeBmp(Filled(2, 2), BmpOptions{BmpLayout::kRgb24, false, 124});
    const Bytes masked = MakeBmp(Filled(2, 2), BmpLayout::kBitfields565);
    const Bytes palette8 = MakeBmp(TestPicture{2, 1, {0x102030, 0x405060}}, BmpLayout::kPalette8);
    const Masks m565 = {0xF800, 0x07E0, 0x001F};
    // The meaning of a compression number depends on the header size: 4 is JPEG after a 40-byte
    // header but RLE24 after a 64-byte one, and 3 is colour masks or Huffman coding likewise.
    // Offset 14 holds the header size and offset 10 the start of the pixel data. A file of two
    // bytes is told it needs 18, the file header plus the size field that says how long the rest
    // is.
    const std::pair<Bytes, const char*> cases[] = {
        // Cut inside the headers, the masks or the colour table.
        {Bytes{'B', 'M'}, "the header is cut short (the file has 2 bytes, its headers need 18)"},
        {First(v5, 100), "the header is cut short (the file has 100 bytes, its headers need 138)"},
        {First(masked, 60), "the header is cut short (the file has 60 bytes, its headers need 66)"},
        {First(palette8, 60),
         "the header is cut short (the file has 60 bytes, its headers need 62)"},
        // Header sizes no BMP version has.
        {With(v5, 14, 200), "not a BMP"},
        {With(v5, 14, 8), "not a BMP"},
        // Codings and depths the tool does not convert.
        {Raw(40, 24, 4), "holds a JPEG picture, which the image tool does not convert"},
        {Raw(40, 24, 5), "holds a PNG picture"},
        {Raw(64, 1, 3, {}, {0, 0xFFFFFF}), "is Huffman coded"},
        {Raw(64, 24, 4), "is RLE24 coded"},
        {Raw(40, 32, 11), "holds CMYK colours"},
        {Raw(40, 24, 9), "uses compression 9"},
        {Raw(40, 2, 0, {}, {0, 0xFFFFFF}), "has 2 bits per pixel"},
        {Raw(40, 64, 0), "has 64 bits per pixel"},
        {Raw(40, 4, 1, {}, {0}), "is RLE8 coded with 4 bits per pixel"},
        {Raw(40, 24, 3, m565), "has colour masks with 24 bits per pixel"},
        // Masks that do not split a pixel into channels.
        {Raw(40, 16, 3, {0xF800, 0, 0x001F}), "its green mask is 0"},
        {Raw(40, 16, 3, {0xF0F0, 0x0F00, 0x000F}), "its red mask 0xF0F0 is not one run"},
        {Raw(40, 16, 3, {0x1F0000, 0x07E0, 0x001F}), "0x1F0000 reaches past the 16-bit"},
        {Raw(124, 32, 3, {0xFF0000, 0xFFFF00, 0xFF}), "masks 0xFF0000, 0xFFFF00 and 0xFF overlap"},
        // No colour table, and pixel data that would start inside the headers.
        {Raw(40, 8, 0), "has no colour table"},
        {With(masked, 10, 60), "pixel data would start at byte 60, inside its headers"},
    };
    for (const auto& [file, hint] : cases) {
        auto info = Check(file);
        ASSERT_FALSE(info) << hint;
        // The path has to open the message, not merely occur in it.
        EXPECT_EQ(info.error().message.find("/img/p.bmp: "), 0u) << info.error().message;
        EXPECT_NE(info.error().message.find(hint), std::string::npos) << info.error().message;
    }
}

TEST(CheckBitmapFile, TakesNoMoreColoursThanLieBeforeThePixels) {
    // The header asks for 256 colours; two lie between it and the pixels.
    Bytes file = MakeRawBmp(BmpFields{40, 2, 1, 8, 0, {}, {0x102030, 0x405060}}, Bytes{0, 1, 0, 0});
    // Offset 46 is the count of colours used. The header ends at byte 54 and the pixels start at
    // 62, which leaves room for 8 / 4 = 2 entries, so the count of 256 must be lowered to 2
    // instead of reading pixel bytes as colours.
    file = With(file, 46, 256);
    auto info = Check(file);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->palette, (std::vector<std::uint32_t>{0x102030, 0x405060}));
}

}  // namespace
}  // namespace tarvo
