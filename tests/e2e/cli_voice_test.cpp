// tarvo-cli voice as a user runs it, with the tests' stand-in codec.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/download_header.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"
#include "tools/voice/testing/fake_codec_library.h"

namespace tarvo {
namespace {

using testing::MakeWaveBytes;
using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;

// Checks tarvo-cli voice from the outside: each test runs the program as a child process on waves
// in a scratch folder, then compares the exit code, the output text and the files left behind. The
// fixture supplies two good waves and the call that picks the codec library through the
// environment. Two tests pull a finished image apart, or at least its header; the rest expect a
// failure and no image. Decoding a header reads the first kDownloadHeaderSize bytes, so an image
// must be at least that long.
DownloadHeader HeaderOf(const std::vector<std::uint8_t>& image) {
    return DecodeDownloadHeader(
        std::span<const std::uint8_t, kDownloadHeaderSize>(image.data(), kDownloadHeaderSize));
}

class CliVoice : public ::testing::Test {
  protected:
    CliVoice() {
        // Encoded lengths by the fake codec: 1000 and 3000 bytes.
        WriteBytes(folder / "hello.wav", MakeWaveBytes({8000, 1, 4000}));
        // Rate and length both differ from hello.wav, so waves taken in the wrong order would show
        // in the bytes the tests look at.
        WriteBytes(folder / "bye.wav", MakeWaveBytes({16000, 1, 12000}));
    }
    testing::ProcessResult Voice(std::vector<std::string> args,
                                 const std::string& codec = testing::FakeCodecLibrary()) {
        args.insert(args.begin(), "voice");
        return RunProgram("tarvo-cli", args, {{"TARVO_VOXA_LIBRARY", codec}});
    }
    ScratchFolder folder;
};

TEST_F(CliVoice, SerialExampleBesideTheLastWave) {
    // --bits holds one value for each wave in argument order: 4 goes with hello.wav and 3 with
    // bye.wav.
    auto result = Voice({"--address", "0x10000", "--bits", "4,3", "--save-freq-nbit",
                         folder / "hello.wav", folder / "bye.wav"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;  // no progress bar off a terminal
    EXPECT_NE(result.out.find("2 file(s) has been converted to \"VOXA_DATA.HDR\""),
              std::string::npos)
        << result.out;
    auto image = ReadBytes(folder / "VOXA_DATA.HDR");
    // The clips take 1000 + 3000 bytes and 20 more bring the length to 4020, the 4014 + 6 used for
    // the header below. The file holds 4032 bytes after its 1024-byte header block, so the last 12
    // are padding.
    EXPECT_EQ(image.size(), 1024u + 4032);
    EXPECT_EQ(HeaderOf(image), FillDownloadHeader(4014 + 6, kPortUsb, kFlashSerial, 0x10000));
    // The rates come from the wave files, the bits from --bits.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 1024 + 7, image.begin() + 1024 + 10),
              (std::vector<std::uint8_t>{0x40, 0x1F, 4}));
    // Rates are stored low byte first: 0x40 0x1F is 0x1F40, or 8000, and 0x80 0x3E is 0x3E80, or
    // 16000. This wave's three bytes lie 9 after the first wave's.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 1024 + 16, image.begin() + 1024 + 19),
              (std::vector<std::uint8_t>{0x80, 0x3E, 3}));
    EXPECT_TRUE(std::filesystem::exists(folder / "VOXA_DATA.h"));
    // Encoded clips are removed unless --keep-temp is given, as it is in the next test.
    EXPECT_FALSE(std::filesystem::exists(folder / "hello.enc"));
}

TEST_F(CliVoice, NandUartKeepTempAndAnOutputPath) {
    std::filesystem::create_directory(folder / "out");
    auto result = Voice({"--address", "10000", "--flash", "nand", "--port", "uart", "--keep-temp",
                         "-o", folder / "out/voice.bin", folder / "hello.wav", folder / "bye.wav"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto image = ReadBytes(folder / "out/voice.bin");
    EXPECT_EQ(image.size(), 1024u + 5120);
    // The same two clips take 5120 bytes, 5 times 1024, in a NAND image. The address is
    // hexadecimal even without the 0x prefix.
    EXPECT_EQ(HeaderOf(image), (DownloadHeader{kHeaderMark, kPortUart, kFlashNand, 0x80, 5120, 5}));
    // The .h file follows the -o path, while a kept clip stays beside its wave.
    EXPECT_TRUE(std::filesystem::exists(folder / "out/voice.h"));
    EXPECT_EQ(ReadBytes(folder / "bye.enc").size(), 3000u);
}

// With the real codec, a wave the codec does not take fails the run with the
// codec's reason after the run's own text.
TEST_F(CliVoice, TheCodecsReasonFollowsTheRunsText) {
    struct Case {
        const char* name;
        std::uint8_t formatTag;  // patched into the plain header
        const char* reason;
    };
    for (Case c : {Case{"alaw.wav", 6,
                        "Unsupported format : FormatTag - 6\n\tA-law samples: "
                        "convert the file to 8- or 16-bit PCM"},
                   Case{"FLOAT.WAV", 3,
                        "Unsupported format : FormatTag - 3\n\tfloat samples: "
                        "convert the file to 8- or 16-bit PCM"}}) {
        auto wave = MakeWaveBytes({8000, 1, 400});
        // In a RIFF wave, 12 bytes of file header and 8 of chunk header come before the format
        // tag, so byte 20 is its low byte. The high byte stays 0.
        wave[20] = c.formatTag;
        WriteBytes(folder / c.name, wave);
        auto result =
            Voice({folder / "hello.wav", folder / c.name}, testing::BinDir() + "/libVoxa100.so");
        EXPECT_EQ(result.exitCode, 1) << c.name;
        // stderr is compared whole, so an extra line or a changed order fails the test too.
        EXPECT_EQ(result.err, "tarvo-cli: Internal Error; -1\nencoding " + folder / c.name +
                                  " failed: " + c.reason + "\n");
        // hello.wav is good and comes first, yet one refused wave means no image at all.
        EXPECT_FALSE(std::filesystem::exists(folder / "VOXA_DATA.HDR"));
    }
}

struct FailureCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    std::vector<std::string> args;  // "@" stands for the scratch folder
    bool badCodec;
    // 1 when the run itself fails, 2 when the command line is refused. A malformed --address
    // counts as the former.
    int exitCode;
    const char* message;  // part of stderr
};

// CliVoice is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class CliVoiceFailure : public CliVoice, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliVoiceFailure, ExitsWithTheRunsMessage) {
    const FailureCase& c = GetParam();
    WriteBytes(folder / "stereo.wav", MakeWaveBytes({8000, 2, 400}));
    WriteBytes(folder / "fail.wav", MakeWaveBytes({8000, 1, 400, 0, "FAIL"}));
    WriteBytes(folder / "text.wav", {'h', 'i'});
    std::vector<std::string> args;
    // The cases are listed before the fixture has made its folder, so the path is filled in here.
    // Only the "@" is dropped: "@/bye.wav" keeps its slash.
    for (const std::string& arg : c.args)
        args.push_back(arg.starts_with("@") ? folder.path() + arg.substr(1) : arg);
    // Nothing writes none.so, so there is no library to load at that path.
    auto result = c.badCodec ? Voice(args, folder / "none.so") : Voice(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "VOXA_DATA.HDR"));
}

// The expected text for encoder_fails stops at "encoding " because the path after it changes with
// the scratch folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliVoiceFailure,
    ::testing::Values(
        FailureCase{"stereo",
                    {"@/hello.wav", "@/stereo.wav"},
                    false,
                    1,
                    "stereo.wav : Stereo File is not supported.\nUse mono wave file."},
        FailureCase{"not_a_wave", {"@/text.wav"}, false, 1, "/text.wav is not a wave file"},
        FailureCase{"missing", {"@/gone.wav"}, false, 1, "/gone.wav"},
        FailureCase{
            "address", {"--address", "zz", "@/hello.wav"}, false, 1, "holds no hexadecimal number"},
        FailureCase{"no_codec", {"@/hello.wav"}, true, 1, "VOXA Encoder does not exist!"},
        FailureCase{"encoder_fails",
                    {"@/hello.wav", "@/fail.wav"},
                    false,
                    1,
                    "Internal Error; -1\nencoding "},
        FailureCase{
            "bits_count", {"--bits", "4,3,4", "@/hello.wav", "@/bye.wav"}, false, 2, "--bits"},
        FailureCase{"bits_value", {"--bits", "5", "@/hello.wav"}, false, 2, "--bits"},
        FailureCase{"flash_value", {"--flash", "emmc", "@/hello.wav"}, false, 2, "--flash"},
        FailureCase{"no_waves", {}, false, 2, "WAV"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tarvo
