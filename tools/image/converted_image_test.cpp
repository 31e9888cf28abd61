/*
 * Pins the converted format byte by byte: the channel packing, the encoder's exact output, the
 * decoder's result and refusals, the output file name and the size limits. Encoder cases spell out
 * whole files, so a changed byte order or run limit shows up directly. The decoder is then checked
 * against the encoder's output, with colours compared after the loss that packing causes.
 */
#include "tools/image/converted_image.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0;

DecodedBitmap Picture(int width, int height, std::vector<std::uint32_t> pixels) {
    return DecodedBitmap{width, height, std::move(pixels)};
}

DecodedBitmap Filled(int width, int height, std::uint32_t rgb) {
    return Picture(width, height, std::vector<std::uint32_t>(std::size_t(width) * height, rgb));
}

TEST(PackRgb565, KeepsTheTopBitsOfEachChannel) {
    EXPECT_EQ(PackRgb565(0xFF0000), 0xF800);
    EXPECT_EQ(PackRgb565(0x00FF00), 0x07E0);
    EXPECT_EQ(PackRgb565(0x0000FF), 0x001F);
    EXPECT_EQ(PackRgb565(0xFFFFFF), 0xFFFF);
    // The channels shift down to 2, 13 and 10 in both colours.
    EXPECT_EQ(PackRgb565(0x123456), PackRgb565(0x173757));  // only the low bits differ
    EXPECT_EQ(ExpandRgb565(0xFFFF), 0xF8FCF8u);
    // Red 0x8C becomes 17 and returns as 0x88, green 0x4A becomes 18 and returns as 0x48, blue
    // 0x21 becomes 4 and returns as 0x20.
    EXPECT_EQ(ExpandRgb565(PackRgb565(0x8C4A21)), 0x884820u);
}

// The name ends up in the test's name, so it must be unique and made of letters, digits or
// underscores.
struct EncodeCase {
    const char* name;
    DecodedBitmap bitmap;
    Bytes expected;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WritesSizeRunCountAndRuns) {
    EXPECT_EQ(EncodeConvertedImage(GetParam().bitmap), GetParam().expected);
}

// Each expected file is width, height, two count bytes, then three bytes a run. In RunAcrossRowEnd
// the four white pixels span both rows and still form one run. The cases of 251 and 252 pixels
// stand on either side of the run limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encode,
    ::testing::Values(
        EncodeCase{"TwoRed", Picture(2, 1, {kRed, kRed}), {2, 1, 0, 1, 2, 0xF8, 0x00}},
        EncodeCase{
            "LowBitsIgnored", Picture(2, 1, {0xF8FCF8, 0xFFFFFF}), {2, 1, 0, 1, 2, 0xFF, 0xFF}},
        EncodeCase{"RunAcrossRowEnd",
                   Picture(4, 2, {kBlack, kBlack, kWhite, kWhite, kWhite, kWhite, kBlue, kBlue}),
                   {4, 2, 0, 3, 2, 0, 0, 4, 0xFF, 0xFF, 2, 0x00, 0x1F}},
        EncodeCase{"ThreeHundredOfOneColour",
                   Filled(20, 15, kWhite),
                   {20, 15, 0, 2, 251, 0xFF, 0xFF, 49, 0xFF, 0xFF}},
        EncodeCase{"ExactlyOneLongestRun", Filled(251, 1, kRed), {251, 1, 0, 1, 251, 0xF8, 0}},
        EncodeCase{"OnePixelPastTheLongestRun",
                   Filled(252, 1, kRed),
                   {252, 1, 0, 2, 251, 0xF8, 0, 1, 0xF8, 0}},
        EncodeCase{"OnePixel", Filled(1, 1, kBlue), {1, 1, 0, 1, 1, 0x00, 0x1F}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeConvertedImage, GivesBackThePictureInItsStoredColours) {
    std::vector<std::uint32_t> pixels;
    // Every seventh pixel differs, so runs of one and six alternate. Rows of 255 are not a
    // multiple of 7, so the run over pixels 253 to 258 crosses the first row's end.
    for (int i = 0; i < 255 * 3; ++i)
        pixels.push_back(i % 7 == 0 ? 0x123456u : 0xABCDEFu);
    const DecodedBitmap bitmap = Picture(255, 3, pixels);
    auto decoded = DecodeConvertedImage(EncodeConvertedImage(bitmap), "x.bin");
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 255);
    EXPECT_EQ(decoded->height, 3);
    ASSERT_EQ(decoded->pixels.size(), pixels.size());
    // The low bits are gone after encoding, so the expected colour is the original packed and
    // expanded, not the original itself.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(decoded->pixels[i], ExpandRgb565(PackRgb565(pixels[i]))) << i;
}

TEST(DecodeConvertedImage, RefusesBytesThatAreNotAWholeImage) {
    // The first, second and fifth fail on length: 3 bytes are less than a head, two runs need 10
    // bytes where 7 are given, and one run needs 7 where 8 are given. The other two have the right
    // length and fail on the pixels covered: 3 against 2, and 3 against 4.
    const Bytes cases[] = {
        {2, 1, 0},                       // shorter than the head
        {2, 1, 0, 2, 2, 0xF8, 0},        // two runs announced, one present
        {2, 1, 0, 1, 3, 0xF8, 0},        // runs cover more than 2 x 1
        {2, 2, 0, 1, 3, 0xF8, 0},        // runs cover less than 2 x 2
        {2, 1, 0, 1, 2, 0xF8, 0, 0xAA},  // a stray byte after the runs
    };
    for (const Bytes& bytes : cases) {
        auto decoded = DecodeConvertedImage(bytes, "/img/x.bin");
        ASSERT_FALSE(decoded) << ::testing::PrintToString(bytes);
        EXPECT_NE(decoded.error().message.find("/img/x.bin"), std::string::npos);
    }
}

TEST(ConvertedFilePathOf, DropsTrailingBmpLettersAndAppendsBin) {
    // The match is case-sensitive and ignores order, so BMP stays while pmb goes. Only the end of
    // the path counts: the folder img.bmp is untouched because the c of pic stops the removal.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.bmp", "photo.bin"},
        {"/img/x.BMP", "/img/x.BMPbin"},
        {"/img/a.pmb", "/img/a.bin"},
        {"/img/b.bmp", "/img/b.bin"},
        {"bmp", "bin"},
        {"/img.bmp/pic", "/img.bmp/picbin"},
        {"/img/photo.Bmp", "/img/photo.Bbin"},
    };
    for (const auto& [bitmap, converted] : cases)
        EXPECT_EQ(ConvertedFilePathOf(bitmap), converted) << bitmap;
}

TEST(CheckBitmapSize, AcceptsOneTo255PixelsOnASide) {
    EXPECT_TRUE(CheckBitmapSize("a.bmp", 1, 1));
    EXPECT_TRUE(CheckBitmapSize("a.bmp", 255, 255));
    // The first pair names its type and the rest take it over. The negative width shows that the
    // sign survives up to the check.
    for (auto [width, height] : {std::pair{256, 1}, {1, 256}, {0, 5}, {5, 0}, {-3, 4}}) {
        Status status = CheckBitmapSize("/img/a.bmp", width, height);
        ASSERT_FALSE(status) << width << " x " << height;
        EXPECT_NE(status.error().message.find("/img/a.bmp"), std::string::npos);
        EXPECT_NE(status.error().message.find("255"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvo
