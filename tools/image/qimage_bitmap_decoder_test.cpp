/*
 * Checks DecodeBitmapWithQImage by writing bitmaps into a scratch folder and comparing what comes
 * back with the pixels that went in. The parameterised test runs one small picture through each
 * listed layout, bottom-up and top-down, and expects the same row-major 0xRRGGBB values each time.
 * A second test decodes files that QImage itself saved. The last one feeds files that must be
 * refused and looks for the file's path in the error text.
 */
#include "tools/image/qimage_bitmap_decoder.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tests/support/bmp_writer.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::BmpLayout;
using testing::ScratchFolder;
using testing::TestPicture;
using testing::WriteBmp;
using testing::WriteBytes;

// Five wide (rows need padding) and three high (upside-down shows). Colours
// are multiples of 8 so that 16-bit layouts store them exactly.
TestPicture Sample(int colours) {
    // The palette has eight entries, so colours must lie between 1 and 8: zero would divide by
    // zero in the modulo below, and more would read past the end.
    const std::uint32_t palette[] = {0xF80000, 0x00F800, 0x0000F8, 0xF8F8F8,
                                     0x000000, 0x808000, 0x104080, 0xC81030};
    TestPicture picture{5, 3, {}};
    // The i / 5 term shifts each row, so no two rows match and a flipped picture can't pass. With
    // two colours the rows are 0 1 1 1 0, then 1 1 0 0 0, then 0 0 0 1 1.
    for (int i = 0; i < 15; ++i)
        picture.pixels.push_back(palette[(i * 5 / 3 + i / 5) % colours]);
    return picture;
}

struct LayoutCase {
    const char* name;
    BmpLayout layout;
    int colours;
    bool topDown;
};

class DecodeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DecodeLayout, GivesThePictureTopRowFirst) {
    const LayoutCase& c = GetParam();
    ScratchFolder folder;
    const TestPicture picture = Sample(c.colours);
    WriteBmp(folder / "pic.bmp", picture, c.layout, c.topDown);
    auto decoded = DecodeBitmapWithQImage(folder / "pic.bmp");
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 5);
    EXPECT_EQ(decoded->height, 3);
    EXPECT_EQ(decoded->pixels, picture.pixels);
}

// The lambda makes each case's name the test suffix, so names must be unique and hold only
// letters, digits and underscores. The one-bit layout can index only two colours, hence its 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLayout,
    ::testing::Values(LayoutCase{"Palette1", BmpLayout::kPalette1, 2, false},
                      LayoutCase{"Palette4", BmpLayout::kPalette4, 8, false},
                      LayoutCase{"Palette8", BmpLayout::kPalette8, 8, false},
                      LayoutCase{"Rle4", BmpLayout::kRle4, 8, false},
                      LayoutCase{"Rle8", BmpLayout::kRle8, 8, false},
                      LayoutCase{"Rgb555", BmpLayout::kRgb555, 8, false},
                      LayoutCase{"Bitfields565", BmpLayout::kBitfields565, 8, false},
                      LayoutCase{"Rgb24", BmpLayout::kRgb24, 8, false},
                      LayoutCase{"Rgb32", BmpLayout::kRgb32, 8, false},
                      LayoutCase{"Palette8TopDown", BmpLayout::kPalette8, 8, true},
                      LayoutCase{"Rgb24TopDown", BmpLayout::kRgb24, 8, true},
                      LayoutCase{"Rgb32TopDown", BmpLayout::kRgb32, 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeBitmapWithQImage, ReadsWhatQImageWrites) {
    ScratchFolder folder;
    // Both passes save to the same path, so the second file replaces the first.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        QImage image(4, 2, format);
        image.fill(QColor(0x12, 0x34, 0x56));
        // The odd pixel sits at the right end of the top row, so it must come out at index 3; a
        // bottom-up result would put it at index 7. The alpha byte is expected to be gone.
        image.setPixel(3, 0, qRgba(0xAB, 0xCD, 0xEF, 0xFF));
        ASSERT_TRUE(image.save(QString::fromStdString(folder / "q.bmp"), "BMP"));
        auto decoded = DecodeBitmapWithQImage(folder / "q.bmp");
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->pixels,
                  (std::vector<std::uint32_t>{0x123456, 0x123456, 0x123456, 0xABCDEF, 0x123456,
                                              0x123456, 0x123456, 0x123456}));
    }
}

TEST(DecodeBitmapWithQImage, RefusesWhatIsNoUsableBitmapNamingTheFile) {
    ScratchFolder folder;
    TestPicture wide{256, 1, std::vector<std::uint32_t>(256, 0xF80000)};
    WriteBmp(folder / "wide.bmp", wide);
    TestPicture high{1, 300, std::vector<std::uint32_t>(300, 0xF80000)};
    WriteBmp(folder / "high.bmp", high, BmpLayout::kRgb24, true);
    auto truncated = testing::MakeBmp(Sample(8), BmpLayout::kRgb24);
    // At 24 bits a row of five pixels takes 15 bytes, padded to 16, so three rows need 48. With
    // the 14-byte file header alone that is already 62, so 60 bytes can't hold the whole picture.
    truncated.resize(60);
    WriteBytes(folder / "cut.bmp", truncated);
    WriteBytes(folder / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"wide.bmp", "high.bmp", "cut.bmp", "text.bmp", "missing.bmp"}) {
        auto decoded = DecodeBitmapWithQImage(folder / name);
        ASSERT_FALSE(decoded) << name;
        EXPECT_NE(decoded.error().message.find(folder / name), std::string::npos)
            << decoded.error().message;
    }
}

}  // namespace
}  // namespace tarvo
