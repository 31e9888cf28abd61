/*
 * Runs the decoder on bitmaps built in memory and on files in a scratch folder, and compares the
 * pixels or the error text. Pictures from Sample go through MakeBmp in many layouts and must come
 * back unchanged, while MakeRawBmp takes written-out header fields and pixel bytes where the exact
 * bits matter. Tests that call DecodeBitmapPixels directly first need CheckBitmapFile for the
 * layout and the pixel offset, and they start from differently filled buffers, so that a pixel
 * left unwritten shows.
 */
#include "tools/image/bitmap_decoder.h"

#include <gtest/gtest.h>

#include "tests/support/bmp_writer.h"
#include "tests/support/scratch_folder.h"
#include "tools/image/converted_image.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;
using testing::BmpFields;
using testing::BmpLayout;
using testing::BmpOptions;
using testing::MakeBmp;
using testing::MakeRawBmp;
using testing::TestPicture;

// Only a label for error texts: the tests that use it decode from memory and open no file.
constexpr const char* kPath = "/img/p.bmp";

// Colours every layout stores exactly: each channel is 0, 0xFF or a value
// whose 5 (and, for green, 6) top bits repeated give it back.
constexpr std::uint32_t kExactColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                           0x000000, 0x8410E7, 0x18F708, 0xF7E718};
// Colours that only 8-bit channels store exactly.
constexpr std::uint32_t kAnyColours[] = {0x123456, 0xABCDEF, 0x010203, 0xFEFDFC,
                                         0x7F8081, 0x000000, 0xFFFFFF, 0x5A0FA5};

// Five wide (rows need padding) and three high (upside-down shows).
TestPicture Sample(int colours, const std::uint32_t* palette) {
    TestPicture picture{5, 3, {}};
    // The index steps unevenly so that the rows differ. With 8 colours they are 0 1 3 5 6, 1 3 4 6
    // 0 and 2 4 6 7 1, which uses every entry; with 2 they are 0 1 1 1 0, 1 1 0 0 0 and 0 0 0 1 1.
    // colours must be 1 to 8, the length of the tables above.
    for (int i = 0; i < 15; ++i)
        picture.pixels.push_back(palette[(i * 5 / 3 + i / 5) % colours]);
    return picture;
}

struct LayoutCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    BmpOptions options;
    int colours;
    bool anyColours;  // channels of 8 bits and more
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class DecodeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DecodeLayout, GivesThePictureTopRowFirst) {
    const LayoutCase& c = GetParam();
    // A 5-bit channel cannot give 0x12 back: it keeps the top bits 00010, which repeat to 0x10.
    // Layouts with such channels therefore get the colours that survive the round trip.
    const TestPicture picture = Sample(c.colours, c.anyColours ? kAnyColours : kExactColours);
    auto decoded = DecodeBitmap(MakeBmp(picture, c.options), kPath);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 5);
    EXPECT_EQ(decoded->height, 3);
    EXPECT_EQ(decoded->pixels, picture.pixels);
}

// Stands for the second value of BmpOptions in the cases below; the third, where given, is the
// size of the information header.
constexpr bool kTopDown = true;

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLayout,
    ::testing::Values(
        LayoutCase{"Palette1", {BmpLayout::kPalette1}, 2, true},
        LayoutCase{"Palette4", {BmpLayout::kPalette4}, 8, true},
        LayoutCase{"Palette8", {BmpLayout::kPalette8}, 8, true},
        LayoutCase{"Rle4", {BmpLayout::kRle4}, 8, true},
        LayoutCase{"Rle8", {BmpLayout::kRle8}, 8, true},
        LayoutCase{"Rgb555", {BmpLayout::kRgb555}, 8, false},
        LayoutCase{"Bitfields555", {BmpLayout::kBitfields555}, 8, false},
        LayoutCase{"Bitfields565", {BmpLayout::kBitfields565}, 8, false},
        LayoutCase{"Argb1555AlphaBitfields", {BmpLayout::kArgb1555}, 8, false},
        LayoutCase{"Rgb24", {BmpLayout::kRgb24}, 8, true},
        LayoutCase{"Rgb32", {BmpLayout::kRgb32}, 8, true},
        LayoutCase{"Bitfields32RedLowest", {BmpLayout::kBitfields32}, 8, true},
        LayoutCase{"Bitfields32TenBits", {BmpLayout::kBitfields101010, false, 108}, 8, true},
        // Header forms.
        LayoutCase{"CorePalette1", {BmpLayout::kPalette1, false, 12}, 2, true},
        LayoutCase{"CorePalette8", {BmpLayout::kPalette8, false, 12}, 8, true},
        LayoutCase{"CoreRgb24", {BmpLayout::kRgb24, false, 12}, 8, true},
        LayoutCase{"Os2ShortPalette4", {BmpLayout::kPalette4, false, 16}, 8, true},
        LayoutCase{"Os2Rle8", {BmpLayout::kRle8, false, 64}, 8, true},
        LayoutCase{"Os2Rgb24", {BmpLayout::kRgb24, false, 64}, 8, true},
        LayoutCase{"V2Bitfields565", {BmpLayout::kBitfields565, false, 52}, 8, false},
        LayoutCase{"V3Argb1555", {BmpLayout::kArgb1555, false, 56}, 8, false},
        LayoutCase{"V4Argb1555", {BmpLayout::kArgb1555, false, 108}, 8, false},
        LayoutCase{"V4Rgb555", {BmpLayout::kRgb555, false, 108}, 8, false},
        LayoutCase{"V4Palette8", {BmpLayout::kPalette8, false, 108}, 8, true},
        LayoutCase{"V5Bitfields565", {BmpLayout::kBitfields565, false, 124}, 8, false},
        LayoutCase{"V5Bitfields32", {BmpLayout::kBitfields32, false, 124}, 8, true},
        LayoutCase{"V5Rle4", {BmpLayout::kRle4, false, 124}, 8, true},
        LayoutCase{"V5Rgb24", {BmpLayout::kRgb24, false, 124}, 8, true},
        // Top-down rows (RLE as well: the rows are taken top row first).
        LayoutCase{"Palette4TopDown", {BmpLayout::kPalette4, kTopDown}, 8, true},
        LayoutCase{"Palette8TopDown", {BmpLayout::kPalette8, kTopDown}, 8, true},
        LayoutCase{"Rle8TopDown", {BmpLayout::kRle8, kTopDown}, 8, true},
        LayoutCase{"Bitfields565TopDown", {BmpLayout::kBitfields565, kTopDown}, 8, false},
        LayoutCase{"Rgb24TopDown", {BmpLayout::kRgb24, kTopDown}, 8, true},
        LayoutCase{"Rgb32TopDown", {BmpLayout::kRgb32, kTopDown}, 8, true},
        LayoutCase{"V5Rgb32TopDown", {BmpLayout::kRgb32, kTopDown, 124}, 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

// 16 and 32-bit pixel values to colours: n-bit channels become 8 bits by
// repeating their bits, alpha and unused bits play no part.
struct PixelCase {
    const char* name;
    int bits;
    // The header's code: 0 for no masks, 3 for three masks, 6 for three masks and an alpha mask.
    std::uint32_t compression;
    // Empty when compression is 0, in which case the decoder falls back on its default masks for
    // the depth.
    std::vector<std::uint32_t> masks;
    std::uint32_t pixel;
    std::uint32_t colour;
};

// The low bytes of value, lowest first, filled up with zeros to a multiple of 4 because BMP rows
// are padded that way: (0x7FFF, 2) gives FF 7F 00 00. bytes may be at most 4, since a shift by 32
// is undefined.
Bytes LittleEndian(std::uint32_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    while (out.size() % 4 != 0)
        out.push_back(0);
    return out;
}

// Two cases traced: 0x4201 in 5-5-5 splits into 0x10, 0x10 and 0x01, which become 0x84, 0x84 and
// 0x08. With ten-bit channels 0x3FF80001 splits into 0x3FF, 0x200 and 0x001, which keep their top
// 8 bits: 0xFF, 0x80 and 0x00.
TEST(DecodeBitmap, ScalesEveryChannelToEightBitsByRepeatingItsBits) {
    const std::vector<std::uint32_t> m555 = {0x7C00, 0x03E0, 0x001F};
    const std::vector<std::uint32_t> m565 = {0xF800, 0x07E0, 0x001F};
    const std::vector<std::uint32_t> argb = {0x7C00, 0x03E0, 0x001F, 0x8000};
    const PixelCase cases[] = {
        {"555 white", 16, 0, {}, 0x7FFF, 0xFFFFFF},
        {"555 top bit unused", 16, 0, {}, 0x8000, 0x000000},
        {"555 channels", 16, 0, {}, 0x4201, 0x848408},
        {"555 masks white", 16, 3, m555, 0x7FFF, 0xFFFFFF},
        {"555 masks lowest green", 16, 3, m555, 0x0020, 0x000800},
        {"argb1555 white", 16, 6, argb, 0xFFFF, 0xFFFFFF},
        {"argb1555 alpha alone", 16, 6, argb, 0x8000, 0x000000},
        {"565 white", 16, 3, m565, 0xFFFF, 0xFFFFFF},
        {"565 green", 16, 3, m565, 0x07E0, 0x00FF00},
        {"565 lowest green", 16, 3, m565, 0x0020, 0x000400},
        {"565 middle", 16, 3, m565, 0x8410, 0x848284},
        {"444 masks", 16, 3, {0x0F00, 0x00F0, 0x000F}, 0x0F5A, 0xFF55AA},
        {"24-bit", 24, 0, {}, 0x123456, 0x123456},
        {"32-bit, fourth byte ignored", 32, 0, {}, 0xEE123456, 0x123456},
        {"32-bit masks, red lowest", 32, 3, {0xFF, 0xFF00, 0xFF0000}, 0xAA123456, 0x563412},
        {"32-bit ten bits", 32, 3, {0x3FF00000, 0xFFC00, 0x3FF}, 0x3FF80001, 0xFF8000},
    };
    for (const PixelCase& c : cases) {
        // A picture of one pixel: its single padded row is all the pixel data there is.
        auto decoded =
            DecodeBitmap(MakeRawBmp(BmpFields{40, 1, 1, c.bits, c.compression, c.masks, {}},
                                    LittleEndian(c.pixel, c.bits / 8)),
                         kPath);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
        EXPECT_EQ(decoded->pixels, Pixels{c.colour}) << c.name;
    }
}

// Green grows from 5 to 6 bits on the way to 5-6-5. A plain shift would turn 0x1F into 0xF8, whose
// top six bits are 0x3E and not 0x3F, so white would risk a tint; repeating the bits gives 0xFF.
TEST(DecodeBitmap, FiveFiveFiveWhiteStaysWhiteInTheConvertedImage) {
    // The same pixel through the default masks (0) and through equal masks written in the file
    // (3), which take different branches in CheckBitmapFile.
    for (std::uint32_t compression : {0u, 3u}) {
        auto decoded = DecodeBitmap(
            MakeRawBmp(BmpFields{40,
                                 1,
                                 1,
                                 16,
                                 compression,
                                 compression ? std::vector<std::uint32_t>{0x7C00, 0x03E0, 0x001F}
                                             : std::vector<std::uint32_t>{},
                                 {}},
                       LittleEndian(0x7FFF, 2)),
            kPath);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(PackRgb565(decoded->pixels[0]), 0xFFFF);
    }
}

// RLE streams on a 4 x 3 picture. Entry 0 is a colour of its own, so the
// pixels a stream skips show.
constexpr std::uint32_t kRlePalette[] = {0x102030, 0xFF0000, 0x00FF00};

struct RleCase {
    const char* name;
    bool rle4;
    bool topDown;
    // Raw RLE bytes, stored bottom row first unless topDown is set.
    Bytes stream;
    std::vector<int> indices;  // the picture as displayed, top row first
};

// Wraps a stream in a 40-byte header for a 4 x 3 picture. A negative height marks top-down rows,
// and compression 2 goes with 4 bits, 1 with 8, since CheckStorage refuses other pairs. The table
// has three entries, so index 3 is the first one out of range.
Bytes RleFile(const Bytes& stream, bool rle4, bool topDown = false) {
    return MakeRawBmp(
        BmpFields{40,
                  4,
                  topDown ? -3 : 3,
                  rle4 ? 4 : 8,
                  rle4 ? 2u : 1u,
                  {},
                  std::vector<std::uint32_t>(std::begin(kRlePalette), std::end(kRlePalette))},
        stream);
}

// The delta case traced: two pixels of 1 start the bottom row, and the delta of 1 right and 1 up
// moves from x = 2 to x = 3 in the middle row, where one pixel of 2 goes. The end of line leads to
// the top row, which gets four of 1. In the first rle4 case the run of five has its fifth pixel
// dropped at the row end, and the absolute run takes nibbles 2, 1, 2 and ignores the last one.
TEST(DecodeBitmapPixels, RlePixelsTheStreamSkipsTakeEntryZeroWhateverTheBufferHeld) {
    const RleCase cases[] = {
        {"delta",
         false,
         false,
         {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 4, 1, 0, 1},
         {1, 1, 1, 1, /**/ 0, 0, 0, 2, /**/ 1, 1, 0, 0}},
        {"early end of bitmap", false, false, {3, 2, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0}},
        {"end of line before the row end, no end of bitmap after the last row",
         false,
         false,
         {1, 1, 0, 0, 2, 2, 0, 0, 0, 0},
         {0, 0, 0, 0, /**/ 2, 2, 0, 0, /**/ 1, 0, 0, 0}},
        {"delta beyond the last row",
         false,
         false,
         {1, 2, 0, 2, 0, 5},
         {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},
        {"run beyond the row end is dropped",
         false,
         false,
         {6, 1, 0, 0, 1, 2, 0, 1},
         {0, 0, 0, 0, /**/ 2, 0, 0, 0, /**/ 1, 1, 1, 1}},
        {"absolute run",
         false,
         false,
         {0, 3, 1, 2, 1, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0}},
        {"rle4 runs alternate nibbles",
         true,
         false,
         {5, 0x12, 0, 0, 0, 3, 0x21, 0x20, 0, 1},
         {0, 0, 0, 0, /**/ 2, 1, 2, 0, /**/ 1, 2, 1, 2}},
        {"rle4 delta",
         true,
         false,
         {0, 2, 2, 0, 2, 0x11, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"top-down", false, true, {2, 1, 0, 0, 1, 2, 0, 1}, {1, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const RleCase& c : cases) {
        const Bytes file = RleFile(c.stream, c.rle4, c.topDown);
        // The whole file serves as the head here, so no header or table can be missing from it.
        auto info = CheckBitmapFile(file, file.size(), kPath);
        ASSERT_TRUE(info) << c.name << ": " << info.error().message;
        Pixels expected;
        for (int index : c.indices)
            expected.push_back(kRlePalette[index]);
        const auto data = std::span(file).subspan(info->pixelOffset);
        // None of the fills equals a palette colour, so a skipped pixel that kept the buffer's old
        // value could not pass for entry 0.
        for (std::uint32_t fill : {0xAAAAAAAAu, 0x00000000u, 0x55555555u}) {
            Pixels pixels(12, fill);
            Status decoded = DecodeBitmapPixels(*info, data, pixels, kPath);
            ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
            EXPECT_EQ(pixels, expected) << c.name;
        }
    }
}

// The header check does not measure RLE data, so even the empty stream gets as far as the RLE
// decoder, which reports it. A missing end mark counts as cut short while rows remain; the streams
// above that had already passed the last row did without it. Positions in the colour errors are
// those of the displayed picture: the first stored row of this bottom-up file is y = 2, hence (0,
// 2) and (2, 2).
TEST(DecodeBitmap, RefusesRleDataCutShortOrIndicesBeyondThePalette) {
    const std::pair<Bytes, const char*> cases[] = {
        {{}, "cut short (its RLE data ends after 0 bytes, before the end-of-bitmap mark)"},
        {{4, 1}, "cut short (its RLE data ends after 2 bytes, before the end-of-bitmap mark)"},
        {{4, 1, 0, 0, 4}, "cut short (its RLE data ends after 5 bytes"},
        {{4, 1, 0, 5, 1, 1}, "cut short (the absolute run at byte 2 of its RLE data reaches past"},
        {{0, 3, 1, 1, 1}, "cut short (the absolute run at byte 0"},  // its pad byte
        {{0, 2, 1}, "cut short (the delta at byte 0 of its RLE data reaches past"},
        {{1, 3, 0, 1}, "pixel (0, 2) uses colour 3, but the colour table has only 3 entries"},
        {{0, 3, 0, 1, 7, 0, 0, 1}, "pixel (2, 2) uses colour 7"},
    };
    for (const auto& [stream, hint] : cases) {
        auto decoded = DecodeBitmap(RleFile(stream, false), kPath);
        ASSERT_FALSE(decoded) << hint;
        EXPECT_NE(decoded.error().message.find(kPath), std::string::npos);
        // The hints are parts of the message, so the advice that follows them may change without
        // breaking this test.
        EXPECT_NE(decoded.error().message.find(hint), std::string::npos) << decoded.error().message;
    }
}

// High nibbles come first: 0x10 0x50 reads as 1, 0, 5, then one unused nibble and two pad bytes.
// The depth allows 16 colours, so only the table's length makes 5 invalid. The whole message is
// compared, unlike in the RLE cases.
TEST(DecodeBitmap, RefusesUncompressedIndicesBeyondThePalette) {
    // Two colours for a 4-bit picture; its third pixel uses index 5.
    auto decoded = DecodeBitmap(
        MakeRawBmp(BmpFields{40, 3, 1, 4, 0, {}, {0xFF0000, 0x00FF00}}, {0x10, 0x50, 0, 0}), kPath);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message,
              std::string(kPath) +
                  ": pixel (2, 0) uses colour 5, but the colour table has only 2 entries; save "
                  "the picture again");
}

// The row decoder keeps the same promise as the RLE decoder. The fills have a non-zero top byte,
// which no 0xRRGGBB pixel has, so an unwritten pixel always differs.
TEST(DecodeBitmapPixels, UncompressedPicturesFillEveryPixel) {
    const TestPicture picture = Sample(8, kAnyColours);
    for (BmpLayout layout : {BmpLayout::kPalette4, BmpLayout::kRgb24, BmpLayout::kRgb32}) {
        const Bytes file = MakeBmp(picture, layout);
        auto info = CheckBitmapFile(file, file.size(), kPath);
        ASSERT_TRUE(info) << info.error().message;
        for (std::uint32_t fill : {0xAAAAAAAAu, 0x55555555u}) {
            Pixels pixels(15, fill);
            ASSERT_TRUE(DecodeBitmapPixels(*info, std::span(file).subspan(info->pixelOffset),
                                           pixels, kPath));
            EXPECT_EQ(pixels, picture.pixels);
        }
    }
}

// RLE takes the branch of the file decoder where the amount to read comes from the file's size and
// a cap instead of the row size.
TEST(DecodeBitmapFile, ReadsTheFile) {
    testing::ScratchFolder folder;
    const TestPicture picture = Sample(8, kAnyColours);
    testing::WriteBmp(folder / "pic.bmp", picture, BmpLayout::kRle8);
    auto decoded = DecodeBitmapFile(folder / "pic.bmp");
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->pixels, picture.pixels);
}

// Each file fails at a different point, but every error must hold the full path so that the user
// can tell which picture is meant.
TEST(DecodeBitmapFile, RefusesWhatIsNoUsableBitmapNamingTheFile) {
    testing::ScratchFolder folder;
    using testing::WriteBmp;
    using testing::WriteBytes;
    TestPicture wide{256, 1, Pixels(256, 0xF80000)};
    WriteBmp(folder / "wide.bmp", wide);
    // Top-down, so the header holds -300: the size limit must apply to the height after its sign
    // is removed.
    TestPicture high{1, 300, Pixels(300, 0xF80000)};
    WriteBmp(folder / "high.bmp", high, BmpLayout::kRgb24, true);
    auto truncated = MakeBmp(Sample(8, kAnyColours), BmpLayout::kRgb24);
    // Rows of 5 pixels take 15 bytes, padded to 16, so three rows need 48. With even the smallest
    // headers, 14 + 12 bytes, that is more than 60.
    truncated.resize(60);
    WriteBytes(folder / "cut.bmp", truncated);
    // The cut reaches the end of the RLE stream; the header check lets this file through, and only
    // decoding finds the fault.
    auto truncatedRle = MakeBmp(Sample(8, kAnyColours), BmpLayout::kRle8);
    truncatedRle.resize(truncatedRle.size() - 3);
    WriteBytes(folder / "cut-rle.bmp", truncatedRle);
    // Fails on the first two bytes, which are not BM, before the length matters.
    WriteBytes(folder / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
    for (const char* name :
         {"wide.bmp", "high.bmp", "cut.bmp", "cut-rle.bmp", "text.bmp", "missing.bmp"}) {
        auto decoded = DecodeBitmapFile(folder / name);
        ASSERT_FALSE(decoded) << name;
        EXPECT_NE(decoded.error().message.find(folder / name), std::string::npos)
            << decoded.error().message;
    }
}

}  // namespace
}  // namespace tarvo
