// tarvo-cli image as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/download_header.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::BmpLayout;
using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::TestPicture;
using testing::WriteBmp;

// GoogleTest builds a new fixture for each test, so every test starts with a fresh scratch folder
// holding just these two bitmaps. The folder member is ready before the constructor body runs,
// which is why the body can already write into it.
class CliImage : public ::testing::Test {
  protected:
    // 2 x 1 red (one run, 7 bytes) as an 8-bit palette BMP and 2 x 1 red and
    // blue (two runs, 10 bytes) as a top-down 24-bit BMP.
    CliImage() {
        WriteBmp(folder / "logo.bmp", TestPicture{2, 1, {0xFF0000, 0xFF0000}},
                 BmpLayout::kPalette8);
        WriteBmp(folder / "icon.bmp", TestPicture{2, 1, {0xFF0000, 0x0000FF}}, BmpLayout::kRgb24,
                 true);
    }
    ScratchFolder folder;
};

TEST_F(CliImage, ConvertsBitmapsIntoAnImageDataFileAndItsSource) {
    // The address has no 0x prefix and is still read as hexadecimal: the header below holds
    // 0x1000.
    auto result = RunProgram("tarvo-cli", {"image", "--address", "1000", "-o", folder / "Image.hdr",
                                           folder / "logo.bmp", folder / "icon.bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Finish up converting!!\n\n2 file(s) has been converted to \"" +
                              folder / "Image.hdr" + "\"\n");
    EXPECT_TRUE(result.err.empty()) << result.err;  // no progress bar off a terminal

    const auto file = ReadBytes(folder / "Image.hdr");
    // 1088 is the 1024-byte header plus a payload filled up to 64 bytes, one USB packet. The real
    // content is 26 bytes: 9 of table, 7 of logo and 10 of icon.
    ASSERT_EQ(file.size(), 1088u);
    auto header = ReadDownloadHeader(folder / "Image.hdr");
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (DownloadHeader{'$', kPortUsb, kFlashSerial, 0x1000, 64, 1}));
    const std::vector<std::uint8_t> payload(file.begin() + 1024, file.begin() + 1024 + 26);
    // The table places each picture by its address: 0x1009 is 0x1000 plus the 9 table bytes, and
    // 0x1010 adds the logo's 7. A picture ends with its runs, each a pixel count and a 5-6-5
    // colour with the high byte first, so two red pixels are 2, 0xF8, 0.
    EXPECT_EQ(payload,
              (std::vector<std::uint8_t>{0, 2, 0, 0x10, 0x09, 0,    0x10, 0x10, 0,  // table
                                         2, 1, 0, 1,    2,    0xF8, 0,              // logo
                                         2, 1, 0, 2,    1,    0xF8, 0,    1,    0, 0x1F}));  // icon
    EXPECT_TRUE(fs::exists(folder / "Image.h"));
    // The converted bitmaps are temporary files and must be gone after a run without --keep-temp.
    EXPECT_FALSE(fs::exists(folder / "logo.bin"));
    EXPECT_FALSE(fs::exists(folder / "icon.bin"));
}

TEST_F(CliImage, FlashPortAndKeepTempOptions) {
    auto result =
        RunProgram("tarvo-cli", {"image", "--address", "0x200", "--flash", "nand", "--port", "uart",
                                 "--keep-temp", "-o", folder / "out.img", folder / "logo.bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto header = ReadDownloadHeader(folder / "out.img");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->port, kPortUart);
    EXPECT_EQ(header->flash_memory, kFlashNand);
    // For NAND the header does not hold the address as typed: 0x200 is 512 and becomes 1.
    EXPECT_EQ(header->start_address, 1u);
    // The table and one small logo would fit in 64 bytes, but with these options the payload takes
    // 1024, after a header of 1024.
    EXPECT_EQ(fs::file_size(folder / "out.img"), 2048u);
    EXPECT_TRUE(fs::exists(folder / "out.h"));
    EXPECT_TRUE(fs::exists(folder / "logo.bin"));
}

// A missing bitmap and an address that is not a number end with 1, an unknown flash type and an
// empty list of bitmaps with 2. The first case puts a good bitmap before the missing one, so a
// failure partway through must not leave an image either.
TEST_F(CliImage, FailuresNameTheProblemAndWriteNoImage) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string hint;
    };
    const Case cases[] = {
        {{folder / "logo.bmp", folder / "missing.bmp"}, 1, folder / "missing.bmp"},
        {{"--address", "12G", folder / "logo.bmp"}, 1, "Address \"12G\""},
        {{"--flash", "emmc", folder / "logo.bmp"}, 2, "emmc"},
        {{}, 2, "BMP"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"image", "-o", folder / "Image.hdr"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = RunProgram("tarvo-cli", args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.hint;
        EXPECT_NE(result.err.find(c.hint), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(folder / "Image.hdr")) << c.hint;
    }
}

TEST_F(CliImage, NeedsNothingBesideItToDecodeBitmaps) {
    // tarvo-cli alone in a folder: bitmaps are decoded by tarvo-cli itself.
    fs::create_directory(folder / "bin");
    // Just the program file is copied, so a decoder that needed a helper or library lying beside
    // it in the build folder would fail here.
    fs::copy_file(BinDir() + "/tarvo-cli", folder / "bin/tarvo-cli");
    auto result = RunProgram(folder / "bin/tarvo-cli",
                             {"image", "-o", folder / "Image.hdr", folder / "logo.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::exists(folder / "Image.hdr"));
}

// Bitmaps decoded exactly: the converted file tarvo-cli keeps, or its refusal.
TEST_F(CliImage, DecodesEveryBitmapExactlyOrSaysWhyNot) {
    using Bytes = std::vector<std::uint8_t>;
    using testing::BmpFields;
    using testing::MakeRawBmp;
    // 3 x 1, colour 0 blue, colour 1 red.
    auto rle8 = [](Bytes stream) {
        // An 8-bit bitmap with compression 1, which is RLE8. The stream is passed as it stands, so
        // a case can leave out the end marker or stop in the middle of a run.
        return MakeRawBmp(BmpFields{40, 3, 1, 8, 1, {}, {0x0000FF, 0xFF0000}}, stream);
    };
    // The 14-byte file header and the 124-byte information header take 138 bytes, so cutting at 80
    // ends the file inside the second one.
    Bytes headerCut = MakeRawBmp(BmpFields{124, 1, 1, 24, 0, {}, {}}, Bytes{1, 2, 3, 0});
    headerCut.resize(80);
    struct Case {
        const char* name;
        Bytes bitmap;
        Bytes converted;     // empty: refused
        const char* reason;  // in the refusal
    };
    // In RLE8 a pair is a count and a colour index, and a leading 0 is an escape. {0, 2, 2, 0}
    // moves two pixels right, which leaves them at colour 0: two blue, then one red. {1, 1, 2, 0}
    // fills all three pixels but has no end marker, so it is refused. {0, 3, 1} announces three
    // literal indexes and brings one.
    const Case cases[] = {
        // A red pixel, then an early end of bitmap: the rest is colour 0, on every run.
        {"early-end", rle8({1, 1, 0, 1}), {3, 1, 0, 2, 1, 0xF8, 0, 2, 0, 0x1F}, ""},
        {"delta", rle8({0, 2, 2, 0, 1, 1, 0, 1}), {3, 1, 0, 2, 2, 0, 0x1F, 1, 0xF8, 0}, ""},
        {"rle-cut", rle8({1, 1, 2, 0}), {}, "is cut short (its RLE data ends after 4 bytes"},
        {"run-past-data", rle8({0, 3, 1}), {}, "is cut short (the absolute run at byte 0"},
        {"header-cut", headerCut, {}, "the header is cut short"},
        // 5-5-5 white (0x7FFF) stays white: 0xFFFF.
        {"white555",
         MakeRawBmp(BmpFields{40, 1, 1, 16, 0, {}, {}}, Bytes{0xFF, 0x7F, 0, 0}),
         {1, 1, 0, 1, 1, 0xFF, 0xFF},
         ""},
    };
    for (const Case& c : cases) {
        const std::string bitmap = folder / (std::string(c.name) + ".bmp");
        testing::WriteBytes(bitmap, c.bitmap);
        // --keep-temp keeps the converted .bin file, which is what the accepted cases are compared
        // with.
        auto result =
            RunProgram("tarvo-cli", {"image", "--keep-temp", "-o", folder / "Image.hdr", bitmap});
        const std::string converted = folder / (std::string(c.name) + ".bin");
        if (c.converted.empty()) {
            EXPECT_EQ(result.exitCode, 1) << c.name;
            EXPECT_NE(result.err.find(bitmap + ": "), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(folder / "Image.hdr")) << c.name;
            EXPECT_FALSE(fs::exists(converted)) << c.name;
        } else {
            ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
            EXPECT_EQ(ReadBytes(converted), c.converted) << c.name;
            // All cases write to the same Image.hdr. Left in place, the image of an accepted case
            // would make the next refused case fail its check that none exists.
            fs::remove(folder / "Image.hdr");
        }
    }
}

}  // namespace
}  // namespace tarvo
