/*
 * Exercises the whole conversion run through ImageConvertThread, and the two text parsers on their
 * own. The bitmaps exist only in a fake decoder keyed by path, while the run writes real files
 * into a scratch folder, so a folder listing shows exactly what a run left behind. A fixture
 * builds the settings and registers the pictures together, and the tests then compare file bytes,
 * error texts, progress positions and preview calls. Several tests steer the run from inside its
 * progress callback, which the run calls synchronously, so they depend on the exact positions it
 * reports.
 */
#include "tools/image/image_convert_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>

#include "formats/download_header.h"
#include "tests/support/scratch_folder.h"
#include "tools/image/converted_image.h"
#include "tools/image/image_table_source.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// Two colours that differ, so that alternating them ends a run at each pixel. Both have a channel
// at 0xFF, which makes the loss of colour depth visible after conversion.
constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

// The caller must pass width * height pixels, because the run refuses a bitmap whose pixel count
// does not match its size.
DecodedBitmap Picture(int width, int height, std::vector<std::uint32_t> pixels) {
    return DecodedBitmap{width, height, std::move(pixels)};
}

// 2 x 1 red: one run, a 7-byte converted file.
DecodedBitmap SevenBytes() {
    return Picture(2, 1, {kRed, kRed});
}
// 2 x 1 red and blue: two runs, 10 bytes.
DecodedBitmap TenBytes() {
    return Picture(2, 1, {kRed, kBlue});
}
// 232 alternating pixels: 232 runs, 700 bytes.
DecodedBitmap SevenHundredBytes() {
    // A converted file takes 4 bytes plus 3 per run, and neighbours here always differ, so no runs
    // merge: 4 + 3 * 232 = 700.
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < 232; ++i)
        pixels.push_back(i % 2 ? kBlue : kRed);
    return Picture(232, 1, pixels);
}

// Stands in for the bitmap decoder: pictures by path, an error for the rest.
struct FakeDecoder {
    // Keys are compared as plain strings, so a test must list a bitmap under the same spelling it
    // registered here.
    std::map<std::string, DecodedBitmap> pictures;
    Expected<DecodedBitmap> operator()(const std::string& path) const {
        auto found = pictures.find(path);
        // An unregistered path is how a test gets a bitmap that cannot be opened. The path leads
        // the message because the run passes decoder errors on unchanged.
        if (found == pictures.end())
            return Error{path + ": cannot open the bitmap (No such file or directory)"};
        return found->second;
    }
};

// Keeps the preview calls as text in one list, so that a test can check their order across the
// bitmap and packing passes. The width tells the pictures apart.
struct RecordingPreview : ImagePreview {
    std::vector<std::string> calls;
    std::vector<DecodedBitmap> converted;
    void ShowBitmap(const DecodedBitmap& b) override {
        calls.push_back("bitmap " + std::to_string(b.width));
    }
    void RemoveBitmap() override { calls.push_back("remove"); }
    void ShowConvertedImage(const DecodedBitmap& p) override {
        calls.push_back("converted " + std::to_string(p.width));
        // A copy is needed: the run's decoded picture lives only for one turn of its packing loop.
        converted.push_back(p);
    }
    void ClearConvertedImage() override { calls.push_back("clear"); }
};

// Gives each test its own folder and decoder. Pictures registered by one SettingsFor call stay in
// the decoder for later calls in the same test.
class ImageRun : public ::testing::Test {
  protected:
    // Lists the pictures as bitmaps of the scratch folder.
    ImageConvertSettings SettingsFor(
        const std::vector<std::pair<std::string, DecodedBitmap>>& list) {
        ImageConvertSettings settings;
        for (const auto& [name, picture] : list) {
            // Listing one name twice keeps a single picture here but adds the path twice below,
            // which is how a repeated bitmap is tested.
            decoder.pictures[folder / name] = picture;
            settings.bitmapPaths.push_back(folder / name);
        }
        settings.outputFileName = folder / "Image.hdr";
        // With a zero display speed the packing pass does not wait on a preview. Tests that need a
        // long wait set their own value.
        settings.displaySpeedText = "0";
        return settings;
    }
    std::vector<std::string> FolderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to be comparable with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchFolder folder;
    FakeDecoder decoder;
};

// One combination of flash type and link with the header, table bytes and total size it must
// produce. The address is the text a user would type, so it is read as hexadecimal.
struct FileCase {
    const char* name;
    const char* address;
    bool nand;
    bool uart;
    std::vector<DecodedBitmap> pictures;
    DownloadHeader header;
    Bytes table;
    std::size_t fileSize;
};

class ImageDataFile : public ImageRun, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ImageDataFile, HoldsHeaderTableImagesAndPadding) {
    const FileCase& c = GetParam();
    std::vector<std::pair<std::string, DecodedBitmap>> list;
    for (std::size_t k = 0; k < c.pictures.size(); ++k)
        list.emplace_back("pic" + std::to_string(k) + ".bmp", c.pictures[k]);
    ImageConvertSettings settings = SettingsFor(list);
    settings.addressText = c.address;
    settings.nand = c.nand;
    settings.uart = c.uart;
    // The converted files must stay, since they are read back below to build the expected image
    // data.
    settings.tempFileClean = false;

    auto result = ImageConvertThread(settings, decoder);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Finish up converting!!\n\n" + std::to_string(c.pictures.size()) +
                           " file(s) has been converted to \"" + settings.outputFileName + "\"");

    const Bytes file = ReadBytes(folder / "Image.hdr");
    ASSERT_EQ(file.size(), c.fileSize);
    // The expected file is put together in storage order: header block, address table, then the
    // converted images back to back.
    Bytes expected = MakeHeaderBlock(c.header);
    expected.insert(expected.end(), c.table.begin(), c.table.end());
    for (std::size_t k = 0; k < c.pictures.size(); ++k) {
        const Bytes converted = ReadBytes(folder / ("pic" + std::to_string(k) + ".bin"));
        EXPECT_EQ(converted, EncodeConvertedImage(c.pictures[k]));
        expected.insert(expected.end(), converted.begin(), converted.end());
    }
    // Fills the rest with zeros, as the run's padding does. The real size was already asserted, so
    // the comparison covers the padding bytes too.
    expected.resize(c.fileSize, 0);
    EXPECT_EQ(file, expected);
}

// In the Serial cases the table is 9 bytes: the count 2, two 3-byte addresses and a closing 0. The
// first image starts at 0x1000 + 9 = 0x1009 and the second 7 bytes on, at 0x1010. Table and images
// make 9 + 7 + 10 = 26 bytes, padded to 64 over USB and to 1024 over UART, which with a 1024-byte
// header block gives 1088 and 2048. The NAND case has no padding: 1024 + 6 + 700 = 1730, and its
// address 0x200 appears as 1 in both header and table.
INSTANTIATE_TEST_SUITE_P(Cases, ImageDataFile,
                         ::testing::Values(FileCase{"SerialUsb",
                                                    "1000",
                                                    false,
                                                    false,
                                                    {SevenBytes(), TenBytes()},
                                                    {'$', kPortUsb, kFlashSerial, 0x1000, 64, 1},
                                                    {0, 2, 0x00, 0x10, 0x09, 0x00, 0x10, 0x10, 0},
                                                    1088},
                                           FileCase{"SerialUart",
                                                    "1000",
                                                    false,
                                                    true,
                                                    {SevenBytes(), TenBytes()},
                                                    {'$', kPortUart, kFlashSerial, 0x1000, 1024, 1},
                                                    {0, 2, 0x00, 0x10, 0x09, 0x00, 0x10, 0x10, 0},
                                                    2048},
                                           FileCase{"NandUsb",
                                                    "200",
                                                    true,
                                                    false,
                                                    {SevenHundredBytes()},
                                                    {'$', kPortUsb, kFlashNand, 1, 1024, 16},
                                                    {0, 1, 0, 0, 1, 0},
                                                    1730}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageRun, WritesTheSourceBesideTheImageDataFile) {
    ImageConvertSettings settings =
        SettingsFor({{"logo.bmp", SevenBytes()}, {"x.BMP", TenBytes()}});
    settings.addressText = "0x1000";
    ASSERT_TRUE(ImageConvertThread(settings, decoder));
    const Bytes source = ReadBytes(folder / "Image.h");
    // Pins the text byte for byte, including the CRLF line ends and the missing comma after each
    // last entry. The FilePos rows hold the same addresses as the table in the image data file,
    // 0x1009 and 0x1010, high byte first.
    EXPECT_EQ(std::string(source.begin(), source.end()),
              "enum {\r\n\tLOGO,\r\n\tX\r\n};\r\n\r\n"
              "const struct _FileInfo {\r\n\tchar *FileName;\r\n} FileInfo[] = {\r\n"
              "\t/*  0*/ { \"" +
                  folder / "logo.bmp" +
                  "\" },\r\n"
                  "\t/*  1*/ { \"" +
                  folder / "x.BMP" +
                  "\" }\r\n};\r\n\r\n"
                  "const unsigned char FilePos[] = {\r\n\t      //addrh addrm addrl\r\n"
                  "\t/*  0*/ 0x00, 0x10, 0x09,\r\n\t/*  1*/ 0x00, 0x10, 0x10\r\n};\r\n");
}

TEST_F(ImageRun, TempFileCleanDecidesWhetherConvertedFilesStay) {
    // The order matters: the cleaning run goes first, while no converted files exist, and the
    // keeping run then leaves a.bin and x.BMPbin for the checks after the loop.
    for (bool clean : {true, false}) {
        ImageConvertSettings settings =
            SettingsFor({{"a.bmp", SevenBytes()}, {"x.BMP", TenBytes()}, {"a.bmp", SevenBytes()}});
        settings.tempFileClean = clean;
        ASSERT_TRUE(ImageConvertThread(settings, decoder)) << clean;
        EXPECT_EQ(fs::exists(folder / "a.bin"), !clean);
        EXPECT_EQ(fs::exists(folder / "x.BMPbin"), !clean);
        // Three images need a table of 2 + 3 * 3 + 1 = 12 bytes and 7 + 10 + 7 = 24 bytes of data.
        // These 36 bytes still fit one 64-byte unit, hence the same size as with two images.
        EXPECT_EQ(ReadBytes(folder / "Image.hdr").size(), 1088u);
    }
    // A run that does not keep its converted files leaves files of those
    // names from before as they were.
    WriteBytes(folder / "a.bin", {'o', 'l', 'd'});
    ImageConvertSettings settings = SettingsFor({{"a.bmp", SevenBytes()}});
    ASSERT_TRUE(ImageConvertThread(settings, decoder));
    EXPECT_EQ(ReadBytes(folder / "a.bin"), (Bytes{'o', 'l', 'd'}));
    // x.BMPbin is left from the keeping run in the loop. No temporary file may show up beside
    // these four names.
    EXPECT_EQ(FolderContents(),
              (std::vector<std::string>{"Image.h", "Image.hdr", "a.bin", "x.BMPbin"}));
}

TEST_F(ImageRun, ReportsProgressAndDrivesThePreviewInOrder) {
    ImageConvertSettings settings =
        SettingsFor({{"a.bmp", SevenBytes()}, {"b.bmp", SevenHundredBytes()}});
    RecordingPreview preview;
    std::vector<int> positions;
    ImageConvertHooks hooks;
    hooks.preview = &preview;
    hooks.setProgress = [&](int position) { positions.push_back(position); };
    ASSERT_TRUE(ImageConvertThread(settings, decoder, hooks));
    // Each pass reports k * span / count + base in integer arithmetic. With two bitmaps the first
    // pass gives 0 and 45 / 2 = 22, and the packing pass gives 60 and 60 + 35 / 2 = 77. Only the
    // end of a complete run reports 100. Other tests act at 22 and 57, so a change to the spans
    // affects them as well.
    EXPECT_EQ(positions, (std::vector<int>{0, 22, 45, 47, 50, 52, 55, 57, 60, 77, 100}));
    EXPECT_EQ(preview.calls,
              (std::vector<std::string>{"bitmap 2", "bitmap 232", "remove", "converted 2", "clear",
                                        "converted 232", "clear"}));
    ASSERT_EQ(preview.converted.size(), 2u);
    // The preview gets the picture decoded from the converted file, not the original bitmap, so
    // 0xFF comes back as 0xF8.
    EXPECT_EQ(preview.converted[1].pixels[0], 0xF80000u);
    EXPECT_EQ(preview.converted[1].pixels[1], 0x0000F8u);
}

TEST_F(ImageRun, RefusesBadInputBeforeWritingAnything) {
    struct Case {
        const char* address;
        const char* speed;
        bool empty;
        const char* message;
    };
    // Each case has one fault, so the expected message does not depend on the order in which the
    // run checks its input.
    const Case cases[] = {
        {"0", "100", true, "No Image Files"},
        {"12G", "100", false, "Address \"12G\""},
        {"", "100", false, "Address \"\""},
        {"0", "fast", false, "Display speed \"fast\""},
    };
    for (const Case& c : cases) {
        ImageConvertSettings settings =
            c.empty ? SettingsFor({}) : SettingsFor({{"a.bmp", SevenBytes()}});
        settings.addressText = c.address;
        settings.displaySpeedText = c.speed;
        auto result = ImageConvertThread(settings, decoder);
        ASSERT_FALSE(result) << c.message;
        // rfind with position 0 can match only at the start, so this asks for a message that
        // begins with the expected text.
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
        // The checks come before the run creates its first pending file, so not even a temporary
        // one may appear.
        EXPECT_TRUE(FolderContents().empty()) << c.message;
    }
}

TEST_F(ImageRun, ABitmapThatFailsEndsTheRunNamingItAndKeepsTheOldOutput) {
    WriteBytes(folder / "Image.hdr", {'o', 'l', 'd'});
    // One pixel wider than the 255 the converted format allows, with a matching pixel count so
    // that the size check is what fails.
    const DecodedBitmap tooWide = Picture(256, 1, std::vector<std::uint32_t>(256, kRed));
    // The case without a picture must come first, because the decoder keeps b.bmp once the second
    // case has registered it.
    for (const auto& [second, hint] : {std::pair{std::optional<DecodedBitmap>{}, "No such file"},
                                       std::pair{std::optional<DecodedBitmap>{tooWide}, "255"}}) {
        ImageConvertSettings settings = SettingsFor({{"a.bmp", SevenBytes()}});
        settings.bitmapPaths.push_back(folder / "b.bmp");
        if (second)
            decoder.pictures[folder / "b.bmp"] = *second;
        auto result = ImageConvertThread(settings, decoder);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(folder / "b.bmp"), std::string::npos);
        EXPECT_NE(result.error().message.find(hint), std::string::npos);
        // The converted file of a.bmp went with the failed run.
        EXPECT_EQ(FolderContents(), (std::vector<std::string>{"Image.hdr"}));
        EXPECT_EQ(ReadBytes(folder / "Image.hdr"), (Bytes{'o', 'l', 'd'}));
    }
}

TEST_F(ImageRun, RefusesFilesThatWouldOverwriteEachOther) {
    struct Case {
        std::vector<const char*> bitmaps;
        const char* output;
        const char* hint;
    };
    // None of these files exist on disk, so the clashes must be found for files still to be made.
    // In turn: the output lands on a converted file, on a bitmap spelt differently, and its table
    // source lands on a bitmap. Then a converted file lands on a listed bitmap, and two different
    // bitmaps both convert to a.bin.
    const Case cases[] = {
        {{"a.bmp", "b.bmp"}, "a.bin", "Choose another output file name"},
        {{"a.bmp", "b.bmp"}, "./b.bmp", "Choose another output file name"},
        {{"a.bmp", "b.h"}, "b.hdr", "Choose another output file name"},  // source b.h
        {{"a.bmp", "a.bin"}, "Image.hdr", "Rename that bitmap"},
        {{"a.bmp", "a.pm"}, "Image.hdr", "Rename one of them"},
    };
    for (const Case& c : cases) {
        ImageConvertSettings settings = SettingsFor({});
        for (const char* name : c.bitmaps) {
            decoder.pictures[folder / name] = SevenBytes();
            settings.bitmapPaths.push_back(folder / name);
        }
        settings.outputFileName = folder / c.output;
        auto result = ImageConvertThread(settings, decoder);
        ASSERT_FALSE(result) << c.hint;
        EXPECT_NE(result.error().message.find(c.hint), std::string::npos) << result.error().message;
        EXPECT_TRUE(FolderContents().empty()) << c.hint;
    }
}

TEST_F(ImageRun, OutputThatCannotBeCreatedGivesTheFileMessage) {
    ImageConvertSettings settings = SettingsFor({{"a.bmp", SevenBytes()}});
    // Files in a missing folder cannot be identified, so the overlap check lets this name pass and
    // the run fails when it creates the output, before converting a bitmap.
    settings.outputFileName = folder / "missing/Image.hdr";
    auto result = ImageConvertThread(settings, decoder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("Tmp File could not be opened !\n", 0), 0u);
    EXPECT_NE(result.error().message.find(folder / "missing/Image.hdr"), std::string::npos);
}

TEST_F(ImageRun, AConvertedFileGoneBetweenPassesEndsTheRunWithoutOutput) {
    ImageConvertSettings settings = SettingsFor({{"a.bmp", SevenBytes()}, {"b.bmp", TenBytes()}});
    ImageConvertHooks hooks;
    hooks.setProgress = [&](int position) {
        // With two bitmaps, 22 is reported once the second is converted and before the next pass
        // reopens the first one's file.
        if (position != 22)  // the last bitmap is converted
            return;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            // The pending file's name starts with its target's name and ".part", so a prefix match
            // finds it without knowing the rest.
            if (entry.path().filename().string().starts_with("a.bin.part"))
                fs::remove(entry.path());
        }
    };
    auto result = ImageConvertThread(settings, decoder, hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("Tmp File could not be opened !\n", 0), 0u);
    // The error carries the temporary path, which begins with the path of a.bin, so the search
    // finds it.
    EXPECT_NE(result.error().message.find(folder / "a.bin"), std::string::npos);
    EXPECT_TRUE(FolderContents().empty());
}

TEST_F(ImageRun, StopsWhenAskedAndWritesNoOutput) {
    ImageConvertSettings settings = SettingsFor({{"a.bmp", SevenBytes()}, {"b.bmp", TenBytes()}});
    // A full minute per image: if the stop were not noticed before or during the preview wait, the
    // test would hang visibly.
    settings.displaySpeedText = "60000";
    RecordingPreview preview;
    std::atomic<bool> stop{false};
    ImageConvertHooks hooks;
    hooks.preview = &preview;
    hooks.stopRequested = &stop;
    hooks.setProgress = [&](int position) {
        // 57 is the last report of the address table pass (55 + 5 / 2). The header and table still
        // go into the pending output afterwards, and the packing loop then sees the flag before
        // its first picture, so the stop must also discard a partly written file.
        if (position == 57)  // before the packing pass and its long preview
            stop = true;
    };
    auto result = ImageConvertThread(settings, decoder, hooks);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("stopped"), std::string::npos);
    EXPECT_TRUE(FolderContents().empty());
}

TEST_F(ImageRun, RefusesAnOutputThatNamesAFolderBeforeConverting) {
    fs::create_directory(folder / "out");
    // The same folder with and without a trailing slash: the first is found to be a directory, the
    // second has no file name after the slash.
    for (const std::string& output : {folder / "out", folder / "out/"}) {
        ImageConvertSettings settings = SettingsFor({{"a.bmp", SevenBytes()}});
        settings.outputFileName = output;
        auto result = ImageConvertThread(settings, decoder);
        ASSERT_FALSE(result) << output;
        EXPECT_NE(result.error().message.find(output), std::string::npos) << result.error().message;
        EXPECT_EQ(FolderContents(), (std::vector<std::string>{"out"})) << output;
        // Also looks inside the folder, since a file written there would not change the listing of
        // its parent.
        EXPECT_TRUE(fs::is_empty(folder / "out"));
    }
}

TEST_F(ImageRun, WarnsWhenTheTableSourceIsNotNamedAfterTheOutputFile) {
    fs::create_directory(folder / "proj.d");
    struct Case {
        std::string output;
        bool existing;     // a file where the source goes, from before
        const char* warn;  // empty: no warning
    };
    // In "proj.d/images" the last dot belongs to the folder, so the source becomes proj.h beside
    // proj.d. The first case already has an Image.h in place and still expects silence, because
    // replacing a source named after the output is normal.
    const Case cases[] = {
        {folder / "Image.hdr", true, ""},
        {folder / "proj.d/images", false, "is written to "},
        {folder / "proj.d/images", true, ", replacing the file there"},
    };
    for (const Case& c : cases) {
        const std::string source = ImageSourceFileNameOf(c.output);
        // The old file must be there before the run starts, as the warning looks for it before
        // anything is written.
        if (c.existing)
            WriteBytes(source, {'m', 'i', 'n', 'e'});
        ImageConvertSettings settings = SettingsFor({{"a.bmp", SevenBytes()}});
        settings.outputFileName = c.output;
        std::vector<std::string> warnings;
        ImageConvertHooks hooks;
        hooks.warn = [&](const std::string& text) { warnings.push_back(text); };
        ASSERT_TRUE(ImageConvertThread(settings, decoder, hooks)) << c.output;
        if (*c.warn == '\0') {
            EXPECT_TRUE(warnings.empty()) << c.output;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.output;
            EXPECT_NE(warnings[0].find(source), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find(c.warn), std::string::npos) << warnings[0];
            // The note about replacing a file must appear exactly when one was there, so it is
            // checked in both directions.
            EXPECT_EQ(warnings[0].find("replacing") != std::string::npos, c.existing)
                << warnings[0];
        }
        // Kept as the tool names it: the source is written there all the same.
        EXPECT_NE(ReadBytes(source), (Bytes{'m', 'i', 'n', 'e'})) << c.output;
        // Removed so that only the existing flag decides whether a file waits there in a later
        // case.
        fs::remove(source);
    }
}

TEST(ParseImageAddress, TakesHexadecimalWithBlanksAndPrefix) {
    // The limit is on the value, not the digit count: "000000001" has nine digits and is accepted,
    // while "100000000" below is one more than 32 bits can hold.
    const std::pair<const char*, std::uint32_t> good[] = {
        {"0", 0},       {"1000", 0x1000},         {" 0x1f\t", 0x1F},
        {"0XaB", 0xAB}, {"FFFFFFFF", 0xFFFFFFFF}, {"000000001", 1},
    };
    for (const auto& [text, value] : good) {
        auto parsed = ParseImageAddress(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, value) << text;
    }
    // A bare "0x" keeps its prefix, because that is dropped only when something follows, and the x
    // then fails as a digit. Blanks are trimmed at the ends only, so "1 2" is refused.
    for (const char* text : {"", "  ", "0x", "12G", "100000000", "-1", "1 2"})
        EXPECT_FALSE(ParseImageAddress(text)) << text;
}

TEST(ParseDisplaySpeed, TakesDecimalMilliseconds) {
    const std::pair<const char*, int> good[] = {{"100", 100}, {" 7 ", 7}, {"0", 0}};
    for (const auto& [text, value] : good) {
        auto parsed = ParseDisplaySpeed(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, value) << text;
    }
    // Signs and decimal points are not digits, so "-5" and "1.5" fail outright. The last text has
    // only digits but grows past INT_MAX while it is read.
    for (const char* text : {"", "-5", "1.5", "abc", "99999999999"})
        EXPECT_FALSE(ParseDisplaySpeed(text)) << text;
}

}  // namespace
}  // namespace tarvo
