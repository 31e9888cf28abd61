#include "tools/image/bitmap_header.h"

#include <gtest/gtest.h>

#include "tests/support/bmp_writer.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::BmpLayout;
using testing::MakeBmp;
using testing::TestPicture;

TestPicture Filled(int width, int height) {
    return TestPicture{width, height, std::vector<std::uint32_t>(std::size_t(width) * height, 0)};
}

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

    auto topDown = Check(MakeBmp(Filled(255, 255), BmpLayout::kRgb32, true));
    ASSERT_TRUE(topDown) << topDown.error().message;
    EXPECT_EQ(topDown->height, 255);
    EXPECT_TRUE(topDown->topDown);

    // The 12-byte core header keeps 16-bit sizes.
    Bytes core = {'B', 'M', 0, 0, 0, 0, 0, 0,  0, 0, 26, 0, 0, 0, 12, 0, 0,
                  0,   2,   0, 1, 0, 1, 0, 24, 0, 0, 0,  0, 0, 0, 0,  0, 0};
    auto coreInfo = CheckBitmapFile(core, core.size(), "/img/p.bmp");
    ASSERT_TRUE(coreInfo) << coreInfo.error().message;
    EXPECT_EQ(coreInfo->width, 2);
    EXPECT_EQ(coreInfo->bitsPerPixel, 24);
}

TEST(CheckBitmapFile, RefusesWhatCannotBeConvertedNamingTheFile) {
    Bytes cut = MakeBmp(Filled(5, 3), BmpLayout::kRgb24);
    cut.pop_back();
    Bytes zeroWide = MakeBmp(Filled(1, 1), BmpLayout::kRgb24);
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

}  // namespace
}  // namespace tarvo
