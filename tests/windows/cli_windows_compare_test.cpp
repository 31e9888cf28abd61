// tarvo-cli.exe (the Windows build, run under Wine) against the Linux
// tarvo-cli: every command on the same inputs, in two copies of one folder,
// must print the same bytes on stdout and stderr, end with the same exit code
// and leave the same files with the same bytes. Among the inputs: a folder and
// files named in Chinese characters, and files full of 0x1A bytes (where a
// file read in text mode would end on Windows).
//
// Outputs that differ on every run (the random name of update's temporary
// folder in its error texts) are not in the table. Skipped when the Windows
// build (scripts/build-windows) or Wine is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bmp_writer.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"
#include "tools/headergen/hex_test_records.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::PatternBytes;
using testing::ProcessResult;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;
using Bytes = std::vector<std::uint8_t>;

const std::string kWindowsBuild = TARVO_WINDOWS_BUILD_DIR;
const std::string kWindowsCli = kWindowsBuild + "/bin/tarvo-cli.exe";
const std::string kWineRun = kWindowsBuild + "/wine-run";
// Folder and file names in Chinese: 语音数据 (voice data), 提示 (prompt), 图片 (picture).
const std::string kChineseFolder = "\xE8\xAF\xAD\xE9\x9F\xB3\xE6\x95\xB0\xE6\x8D\xAE";
const std::string kPrompt = "\xE6\x8F\x90\xE7\xA4\xBA";
const std::string kPicture = "\xE5\x9B\xBE\xE7\x89\x87";
// A generous bound for one command under Wine (the first start makes Wine's
// prefix); it ends at once when the command does.
constexpr int kCommandTimeoutMs = 120'000;

bool WineFound() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && fs::exists(folder + "/wine"))
            return true;
    }
    return false;
}

// Bytes with 0x1A throughout, and the line ends text mode would change.
Bytes WithTextModeTraps(std::size_t count, std::uint32_t seed) {
    Bytes bytes = PatternBytes(count, seed);
    for (std::size_t i = 0; i < bytes.size(); i += 5)
        bytes[i] = 0x1A;
    for (std::size_t i = 3; i + 1 < bytes.size(); i += 11) {
        bytes[i] = '\r';
        bytes[i + 1] = '\n';
    }
    return bytes;
}

Bytes TextBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The inputs every case starts from, made once: the Linux tarvo-cli makes the
// images and the package that the later commands read.
class InputFolder {
  public:
    InputFolder() {
        const std::string chinese = folder_ / kChineseFolder;
        fs::create_directory(chinese);
        const std::string hex = testing::HexFileOf(WithTextModeTraps(0x1800, 4), 0x1000);
        WriteBytes(folder_ / "fw.hex", TextBytes(hex));
        WriteBytes(chinese + "/" + kPrompt + ".hex", TextBytes(hex));
        WriteBytes(folder_ / "fw1a.bin", WithTextModeTraps(3000, 7));
        WriteBytes(folder_ / "map1a.bin", WithTextModeTraps(5000, 8));

        testing::TestPicture picture{3, 2, {0xFF0000, 0x00FF00, 0x1A1A1A, 0x0000FF, 0xFFFFFF, 0}};
        testing::WriteBmp(folder_ / "a.bmp", picture);
        testing::WriteBmp(folder_ / "b.bmp", {2, 2, {0x1A001A, 0x1A, 0x1A00, 0x123456}},
                          testing::BmpLayout::kRle8);
        testing::WriteBmp(chinese + "/" + kPicture + ".bmp", picture,
                          testing::BmpLayout::kPalette8);

        testing::WaveSpec wave;
        wave.data = WithTextModeTraps(4000, 9);
        WriteBytes(folder_ / "a.wav", testing::MakeWaveBytes(wave));
        WriteBytes(chinese + "/" + kPrompt + ".wav", testing::MakeWaveBytes(wave));
        wave.data = PatternBytes(2400, 10);
        WriteBytes(folder_ / "B.WAV", testing::MakeWaveBytes(wave));
        WriteBytes(folder_ / "samples1a.raw", WithTextModeTraps(2000, 11));

        // Images, a code stream and a package, as the Linux build makes them.
        Linux({"headergen", "-N", "fw1a.bin", "--port", "usb"});
        Linux({"headergen", "-S", "map1a.bin", "--flash", "nand"});
        Linux({"voice", "-o", "voice.hdr", "a.wav", "B.WAV"});
        Linux({"encode", "-4", "a.wav", "a.enc"});
        Linux({"pack", "--model", "3", "-o", "qmzt.dll", "voice.hdr", "map1a.hdr", "fw1a.hdr"});
        fs::create_directory(folder_ / "out");
    }

    const std::string& path() const { return folder_.path(); }

  private:
    void Linux(const std::vector<std::string>& args) {
        const fs::path previous = fs::current_path();
        fs::current_path(folder_.path());
        const ProcessResult result = RunProgram("tarvo-cli", args);
        fs::current_path(previous);
        if (result.exitCode != 0)
            ADD_FAILURE() << "making the inputs: tarvo-cli " << args[0] << ": " << result.err;
    }

    ScratchFolder folder_;
};

// Every file under root, by its path relative to root, with its bytes.
std::map<std::string, Bytes> FilesUnder(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        files[relative] = entry.is_regular_file() ? testing::ReadBytes(entry.path().string())
                                                  : Bytes{'/'};  // a folder
    }
    return files;
}

struct CommandRun {
    ProcessResult result;
    std::map<std::string, Bytes> files;
};

// Copies the inputs to folder, runs the command there (paths relative to it,
// so report texts name the same paths) and collects what it left.
CommandRun RunIn(const std::string& inputs, const std::string& folder, const std::string& program,
                 std::vector<std::string> args) {
    fs::copy(inputs, folder, fs::copy_options::recursive);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    testing::RunLimits limits;
    limits.timeoutMs = kCommandTimeoutMs;
    CommandRun run;
    run.result = RunProgram(program, args, {}, limits);
    fs::current_path(previous);
    run.files = FilesUnder(folder);
    return run;
}

struct CompareCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;  // what the Linux tarvo-cli must end with
};

void PrintTo(const CompareCase& c, std::ostream* out) {
    *out << c.name;
}

class CliWindowsCompare : public ::testing::TestWithParam<CompareCase> {
  protected:
    static void SetUpTestSuite() {
        if (fs::exists(kWindowsCli) && fs::exists(kWineRun) && WineFound())
            inputs_ = new InputFolder;
    }
    static void TearDownTestSuite() {
        delete inputs_;
        inputs_ = nullptr;
    }
    static InputFolder* inputs_;
};

InputFolder* CliWindowsCompare::inputs_ = nullptr;

TEST_P(CliWindowsCompare, WindowsWritesTheLinuxBytes) {
    if (inputs_ == nullptr)
        GTEST_SKIP() << "no Windows build at " << kWindowsCli
                     << " or no wine: run scripts/build-windows first";
    const CompareCase& c = GetParam();
    ScratchFolder work;
    const CommandRun onLinux =
        RunIn(inputs_->path(), work / "linux", testing::BinDir() + "/tarvo-cli", c.args);
    std::vector<std::string> wineArgs{kWindowsCli};
    wineArgs.insert(wineArgs.end(), c.args.begin(), c.args.end());
    const CommandRun onWindows = RunIn(inputs_->path(), work / "windows", kWineRun, wineArgs);

    ASSERT_EQ(onLinux.result.exitCode, c.exitCode) << onLinux.result.err;
    EXPECT_EQ(onWindows.result.exitCode, onLinux.result.exitCode) << onWindows.result.err;
    EXPECT_EQ(onWindows.result.out, onLinux.result.out);
    EXPECT_EQ(onWindows.result.err, onLinux.result.err);
    EXPECT_FALSE(onWindows.result.timedOut);
    // The same files, each with the same bytes; a file the command made
    // differs from the inputs, so it is compared too.
    std::vector<std::string> linuxNames, windowsNames;
    for (const auto& [name, bytes] : onLinux.files)
        linuxNames.push_back(name);
    for (const auto& [name, bytes] : onWindows.files)
        windowsNames.push_back(name);
    ASSERT_EQ(windowsNames, linuxNames);
    for (const auto& [name, bytes] : onLinux.files)
        EXPECT_TRUE(onWindows.files.at(name) == bytes) << name << " differs";
}

const std::string kInChinese = kChineseFolder + "/";

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CliWindowsCompare,
    ::testing::Values(
        CompareCase{"inspect", {"inspect", "fw1a.hdr"}, 0},
        CompareCase{"inspect_not_an_image", {"inspect", "fw.hex"}, 1},
        CompareCase{"headergen_hex", {"headergen", "-C", "fw.hex", "--port", "uart"}, 0},
        CompareCase{
            "headergen_binary_1a", {"headergen", "-N", "fw1a.bin", "--address", "0x2000"}, 0},
        CompareCase{"headergen_chinese", {"headergen", "-C", kInChinese + kPrompt + ".hex"}, 0},
        CompareCase{"image", {"image", "-o", "Image.hdr", "a.bmp", "b.bmp"}, 0},
        CompareCase{"image_chinese",
                    {"image", "--flash", "nand", "-o", kInChinese + "Image.hdr",
                     kInChinese + kPicture + ".bmp", "a.bmp"},
                    0},
        CompareCase{"voice", {"voice", "--bits", "4,3", "--save-freq-nbit", "a.wav", "B.WAV"}, 0},
        CompareCase{"voice_chinese", {"voice", "a.wav", kInChinese + kPrompt + ".wav"}, 0},
        CompareCase{"encode", {"encode", "-4", "a.wav", "a4.enc", "B.WAV", "b4.enc"}, 0},
        CompareCase{"encode_raw_1a", {"encode", "-3", "samples1a.raw", "s3.enc"}, 0},
        CompareCase{"encode_chinese",
                    {"encode", "-4", kInChinese + kPrompt + ".wav", kInChinese + kPrompt + ".enc"},
                    0},
        CompareCase{"decode", {"decode", "-4", "a.enc", "a.raw"}, 0},
        CompareCase{"pack",
                    {"pack", "--model", "5", "-o", "new.dll", "voice.hdr", "map1a.hdr", "fw1a.hdr"},
                    0},
        CompareCase{"unpack", {"unpack", "--model", "3", "qmzt.dll", "out"}, 0},
        CompareCase{"unpack_chinese", {"unpack", "--model", "3", "qmzt.dll", kChineseFolder}, 0},
        CompareCase{
            "update_check", {"update", "--check", "--model", "3", "--package", "qmzt.dll"}, 0},
        CompareCase{
            "update_check_json",
            {"update", "--check", "--json", "--voice", "--model", "3", "--package", "qmzt.dll"},
            0},
        CompareCase{"usage_error", {"encode", "-4", "a.wav"}, 2}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

// What this Windows build does not have yet says so, instead of failing
// somewhere on the way.
TEST_F(CliWindowsCompare, TheDeviceCommandsSayTheyAreNotInThisBuild) {
    if (inputs_ == nullptr)
        GTEST_SKIP() << "no Windows build at " << kWindowsCli
                     << " or no wine: run scripts/build-windows first";
    const std::vector<std::string> commands[] = {
        {"update", "--model", "3", "--package", "qmzt.dll"},
        {"ports"},
    };
    for (const auto& args : commands) {
        ScratchFolder work;
        std::vector<std::string> wineArgs{kWindowsCli};
        wineArgs.insert(wineArgs.end(), args.begin(), args.end());
        const CommandRun run = RunIn(inputs_->path(), work / "windows", kWineRun, wineArgs);
        EXPECT_EQ(run.result.exitCode, 1) << args[0];
        EXPECT_NE(run.result.err.find("this Windows build"), std::string::npos) << run.result.err;
        EXPECT_EQ(run.result.out, "") << args[0];
    }
}

}  // namespace
}  // namespace tarvo
