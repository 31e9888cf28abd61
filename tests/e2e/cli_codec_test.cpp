// tarvo-cli encode and decode as a user runs them: a round trip through the
// codec library, the files of one run chaining the codec state, and the
// library's report texts on stderr.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "codec/testdata/code_streams.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"

namespace tarvo {
namespace {

using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;
using voxa::testing::Bytes;

// Mixes a sine at frequency with a weaker one at 3.1 times it, sampled at 8000 Hz. The sum can
// reach 1.3 times amplitude (18200 for 14000), so amplitude has to stay below about 25200 to fit
// 16 bits.
std::vector<std::int16_t> Tone(int count, double frequency, double amplitude) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<std::int16_t>(
            amplitude * std::sin(2 * M_PI * frequency * i / 8000.0) +
            0.3 * amplitude * std::sin(2 * M_PI * 3.1 * frequency * i / 8000.0)));
    return samples;
}

Bytes Wave(const std::vector<std::int16_t>& samples) {
    testing::WaveSpec spec;
    spec.data = testing::Le16Samples(samples);
    return testing::MakeWaveBytes(spec);
}

// Signal-to-noise ratio in dB of decoded samples against the coder's input level.
double SnrDb(const std::vector<std::int16_t>& input, const Bytes& decoded) {
    // Indexes decoded by the length of input, so decoded must hold at least two bytes per input
    // sample; the caller checks the size first.
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The reference is the input scaled by 0.98 and cut toward zero, so 101 is compared as 98
        // (98.98 truncated).
        const double reference = std::trunc(input[i] * 0.98);
        // Joins two bytes, low byte first; the cast restores the sign, so FF FF becomes 65535 and
        // then -1.
        const auto out = static_cast<std::int16_t>(decoded[2 * i] | (decoded[2 * i + 1] << 8));
        signal += reference * reference;
        noise += (out - reference) * (out - reference);
    }
    // The floor of 1.0 keeps an exact match from dividing by zero.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(CliCodec, EncodeThenDecodeRoundTripsTwoFilesInOneChain) {
    ScratchFolder folder;
    // Both lengths are multiples of 8, so 3-bit codes also fill whole bytes: 4000 samples give
    // 1500 bytes and 3000 give 1125.
    const auto a = Tone(4000, 440, 9000);
    const auto b = Tone(3000, 700, 14000);
    WriteBytes(folder / "a.wav", Wave(a));
    WriteBytes(folder / "b.wav", Wave(b));
    struct Case {
        const char* option;
        // Fewer bits per sample allow more noise: 24 dB asks for about 251 times as much signal as
        // noise energy, 18 dB for about 63 times.
        double minSnrDb;
    };
    for (Case c : {Case{"-4", 24}, Case{"-3", 18}}) {
        auto encoded =
            RunProgram("tarvo-cli", {"encode", c.option, folder / "a.wav", folder / "a.enc",
                                     folder / "b.wav", folder / "b.enc"});
        ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
        const std::size_t bits = c.option[1] - '0';
        EXPECT_EQ(ReadBytes(folder / "a.enc").size(), a.size() * bits / 8);

        // b.enc continues from the codec state that a left, so decoding names the files in the
        // same order as encoding did.
        auto decoded =
            RunProgram("tarvo-cli", {"decode", c.option, folder / "a.enc", folder / "a.raw",
                                     folder / "b.enc", folder / "b.raw"});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const std::string line = std::string(1, c.option[1]) + "-bit decoding...\n";
        EXPECT_EQ(decoded.out, line + line);
        const Bytes rawA = ReadBytes(folder / "a.raw");
        const Bytes rawB = ReadBytes(folder / "b.raw");
        // Headerless 16-bit output takes two bytes per sample. A mismatch stops the test here,
        // because SnrDb would read past the end of a short buffer.
        ASSERT_EQ(rawA.size(), a.size() * 2);
        ASSERT_EQ(rawB.size(), b.size() * 2);
        EXPECT_GT(SnrDb(a, rawA), c.minSnrDb) << c.option;
        EXPECT_GT(SnrDb(b, rawB), c.minSnrDb) << c.option;
    }
}

TEST(CliCodec, FilesOfOneRunChainTheCodecState) {
    ScratchFolder folder;
    WriteBytes(folder / "a.wav", Wave(Tone(800, 300, 12000)));
    ASSERT_EQ(RunProgram("tarvo-cli", {"encode", folder / "a.wav", folder / "alone.enc"}).exitCode,
              0);
    ASSERT_EQ(RunProgram("tarvo-cli", {"encode", folder / "a.wav", folder / "first.enc",
                                       folder / "a.wav", folder / "second.enc"})
                  .exitCode,
              0);
    // All three outputs come from the same wave. Each process starts with fresh state, so the
    // first file of a run matches the lone one; the second starts where the first ended and
    // differs.
    EXPECT_EQ(ReadBytes(folder / "first.enc"), ReadBytes(folder / "alone.enc"));
    EXPECT_NE(ReadBytes(folder / "second.enc"), ReadBytes(folder / "alone.enc"));
}

TEST(CliCodec, StopsAtTheFirstFailureWithTheLibrarysText) {
    ScratchFolder folder;
    WriteBytes(folder / "a.raw", Bytes(100, 1));
    // The missing file stands between two good pairs, which shows what becomes of output made
    // before the failure and of work still waiting.
    auto result = RunProgram(
        "tarvo-cli", {"encode", "-3", folder / "a.raw", folder / "a.enc", folder / "missing.wav",
                      folder / "m.enc", folder / "a.raw", folder / "later.enc"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "tarvo-cli: " + folder / "missing.wav" +
                              " file not found to read. (no output file was written)\n");
    // The outputs appear together or not at all: the first pair's goes too.
    EXPECT_FALSE(std::filesystem::exists(folder / "a.enc"));
    EXPECT_FALSE(std::filesystem::exists(folder / "later.enc"));
}

// A wave is read as a wave whatever the case of its ".wav", as in the voice
// tool; other endings are headerless samples, as the library has it. The
// folder that hands a wave over to the library is gone afterwards.
TEST(CliCodec, AWaveNamedInAnyCaseIsReadAsAWave) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "tmp");
    // The same bytes are encoded under two names to make the two reference outputs: parsed as a
    // wave, and with the header coded as if it were samples.
    const Bytes wave = Wave(Tone(800, 300, 12000));
    WriteBytes(folder / "a.wav", wave);
    ASSERT_EQ(RunProgram("tarvo-cli", {"encode", folder / "a.wav", folder / "wave.enc"}).exitCode,
              0);
    WriteBytes(folder / "a.raw", wave);
    ASSERT_EQ(RunProgram("tarvo-cli", {"encode", folder / "a.raw", folder / "raw.enc"}).exitCode,
              0);
    struct Case {
        const char* name;
        const char* expected;
    };
    // e.WAVE has a longer ending and fWAV lacks the dot, so both count as headerless samples. Each
    // case is a run of its own with fresh codec state, so outputs compare byte for byte.
    for (Case c : {Case{"B.WAV", "wave.enc"}, Case{"c.Wav", "wave.enc"}, Case{"d.wAV", "wave.enc"},
                   Case{"e.WAVE", "raw.enc"}, Case{"fWAV", "raw.enc"}}) {
        WriteBytes(folder / c.name, wave);
        auto result = RunProgram("tarvo-cli", {"encode", folder / c.name, folder / "out.enc"},
                                 {{"TMP", folder / "tmp"}});
        ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_EQ(ReadBytes(folder / "out.enc"), ReadBytes(folder / c.expected)) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp")) << c.name;
    }
}

// A wave the library does not take is refused with the words that say what
// it holds, under any name.
TEST(CliCodec, RefusalsSayWhatTheWaveHolds) {
    ScratchFolder folder;
    // With extensible set, the header's own tag becomes 65534 and the 3 moves to the sub-format,
    // as the expected text shows.
    testing::WaveSpec floats;
    floats.formatTag = 3;
    floats.bitsPerSample = 32;
    floats.extensible = true;
    floats.data = Bytes(64, 0);
    testing::WaveSpec sixChannels;
    sixChannels.channels = 6;
    sixChannels.data = Bytes(48, 0);
    struct Case {
        const char* name;
        const testing::WaveSpec& spec;
        const char* text;
    };
    for (const Case& c :
         {Case{"F.WAV", floats,
               "Unsupported format : FormatTag - 65534\n\t32-bit float samples "
               "(WAVE_FORMAT_EXTENSIBLE, sub-format 3): convert the file to 8- or 16-bit PCM"},
          Case{"six.wav", sixChannels,
               "Wave file has too many channels : 6\n\tmore than 2 channels: convert the file to "
               "mono or stereo"}}) {
        WriteBytes(folder / c.name, testing::MakeWaveBytes(c.spec));
        auto result = RunProgram("tarvo-cli", {"encode", folder / c.name, folder / "out.enc"});
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.err, "tarvo-cli: " + std::string(c.text) + "\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.enc")) << c.name;
    }
}

TEST(CliCodec, ExplainsAMissingLibrary) {
    ScratchFolder folder;
    // Only the program is copied, so it runs without the files that stand beside it in the build
    // folder.
    std::filesystem::copy_file(testing::BinDir() + "/tarvo-cli", folder / "tarvo-cli");
    WriteBytes(folder / "a.raw", Bytes(4, 0));
    auto result = RunProgram(folder / "tarvo-cli", {"encode", folder / "a.raw", folder / "a.enc"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("libVoxa100.so"), std::string::npos) << result.err;
}

TEST(CliCodec, BadArgumentsExitWithTwo) {
    // The first vector is spelled out because the list's element type is deduced from it. The
    // cases cover missing or unpaired paths, two width options at once and a width that decode
    // does not take.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"encode"},
                                                 {"encode", "a"},
                                                 {"encode", "a", "b", "c"},
                                                 {"encode", "-3", "-2", "a", "b"},
                                                 {"decode", "-2", "a", "b"},
                                                 {"decode", "-4", "-3", "a", "b"}}) {
        // The test creates none of the named files, so getting 2 and not 1 shows that the
        // arguments are judged before the files are opened.
        EXPECT_EQ(RunProgram("tarvo-cli", args).exitCode, 2) << args.back();
    }
}

}  // namespace
}  // namespace tarvo
