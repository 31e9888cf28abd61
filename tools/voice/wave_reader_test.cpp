/*
 * Writes small wave images to a scratch folder and checks what the reader makes of them. One
 * parameterised test runs a table of headers, some built whole and some damaged by cutting or
 * overwriting bytes, through ReadWaveSampleRate; readable input then goes to IsStereoWaveFile and
 * refused input to ReadWaveRow. A second test checks the rows that ReadWaveRow yields for mono,
 * stereo and unreadable paths.
 */
#include "tools/voice/wave_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"

namespace tarvo {
namespace {

using testing::MakeWaveBytes;
using testing::ScratchFolder;
using testing::WaveSpec;
using testing::WriteBytes;

// Copies the characters without a terminating zero, so a four-letter tag patches exactly four
// bytes.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A null failure marks the input as readable. Only then are rate and stereo compared, so the 0 and
// false in the refusal cases are fillers.
struct ReadCase {
    const char* label;
    std::vector<std::uint8_t> bytes;
    int rate;             // expected rate when readable
    const char* failure;  // part of the error when not readable
    bool stereo;
};

std::vector<std::uint8_t> WithSize(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Overwrites in place and keeps the length, so at plus the patch size must stay within bytes.
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::vector<std::uint8_t> patch) {
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

class ReadWave : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWave, RateStereoAndRefusals) {
    const ReadCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder / "in.wav";
    WriteBytes(path, c.bytes);
    auto rate = ReadWaveSampleRate(path);
    // A refusal must name both the reason and the path, and ReadWaveRow must turn the same file
    // into a kFileError row.
    if (c.failure != nullptr) {
        ASSERT_FALSE(rate) << c.label;
        EXPECT_NE(rate.error().message.find(c.failure), std::string::npos) << rate.error().message;
        EXPECT_NE(rate.error().message.find(path), std::string::npos);
        EXPECT_EQ(ReadWaveRow(path).outcome, WaveRow::Outcome::kFileError);
        return;
    }
    ASSERT_TRUE(rate) << c.label << ": " << rate.error().message;
    EXPECT_EQ(*rate, c.rate) << c.label;
    auto stereo = IsStereoWaveFile(path);
    ASSERT_TRUE(stereo);
    EXPECT_EQ(*stereo, c.stereo) << c.label;
}

// In this plain layout the first chunk's id is at offset 12 and its size at 16, which is where the
// cases below patch it.
const std::vector<std::uint8_t> kMono = MakeWaveBytes({16000, 1, 100});

// The cut lengths sit just inside a field. Eleven bytes lose the last letter of "WAVE", which
// fills offsets 8 to 11. Twenty-six bytes keep the "fmt " header but only two of the four rate
// bytes at offsets 24 to 27. An empty file is no refusal: it reads as rate -1 and not stereo.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWave,
    ::testing::Values(
        ReadCase{"mono", kMono, 16000, nullptr, false},
        ReadCase{"stereo", MakeWaveBytes({22050, 2, 8}), 22050, nullptr, true},
        ReadCase{"six channels", MakeWaveBytes({8000, 6, 8}), 8000, nullptr, false},
        // An extensible header gives the answers of the plain one.
        ReadCase{"extensible mono", MakeWaveBytes({16000, 1, 100, 0, "data", true}), 16000, nullptr,
                 false},
        ReadCase{"extensible stereo", MakeWaveBytes({44100, 2, 8, 0, "data", true}), 44100, nullptr,
                 true},
        // An odd LIST chunk and its pad byte before "fmt ": the walk finds the
        // rate while offset 22 lies inside the LIST chunk.
        ReadCase{"LIST first", MakeWaveBytes({11025, 2, 8, 11}), 11025, nullptr, false},
        ReadCase{"empty", {}, -1, nullptr, false},
        ReadCase{"not RIFF", Patched(kMono, 0, Bytes("RIFX")), 0, "RIFF", false},
        ReadCase{"not WAVE", Patched(kMono, 8, Bytes("AVI ")), 0, "RIFF", false},
        ReadCase{"eleven bytes", WithSize(kMono, 11), 0, "RIFF", false},
        ReadCase{"no fmt chunk", Patched(kMono, 12, Bytes("junk")), 0, "no \"fmt \"", false},
        // A chunk size that points far past the end stops the walk.
        ReadCase{"huge chunk",
                 Patched(Patched(kMono, 12, Bytes("LIST")), 16, {0xFF, 0xFF, 0xFF, 0xFF}), 0,
                 "no \"fmt \"", false},
        ReadCase{"fmt cut off", WithSize(kMono, 26), 0, "cut off", false}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a case name, so "six channels"
        // becomes "six_channels".
        std::string name = info.param.label;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST(ReadWaveRow, AddsMonoRefusesStereoAndReportsMissingFiles) {
    ScratchFolder folder;
    WriteBytes(folder / "voice1.wav", MakeWaveBytes({16000, 1, 100}));
    WriteBytes(folder / "two.wav", MakeWaveBytes({8000, 2, 100}));

    WaveRow mono = ReadWaveRow(folder / "voice1.wav");
    ASSERT_EQ(mono.outcome, WaveRow::Outcome::kAdded) << mono.message;
    EXPECT_EQ(mono.info.m_strName, "voice1.WAV");
    EXPECT_EQ(mono.info.m_nFreq, 16000);
    EXPECT_EQ(mono.info.m_nBits, 4);
    // The 44 bytes of a plain header plus 100 bytes of data.
    EXPECT_EQ(mono.size, 144u);

    WaveRow stereo = ReadWaveRow(folder / "two.wav");
    EXPECT_EQ(stereo.outcome, WaveRow::Outcome::kStereo);
    EXPECT_EQ(stereo.message, "two.wav : Stereo File is not supported.\nUse mono wave file.");

    // Too short to hold bytes 22-23: not taken for stereo.
    WriteBytes(folder / "short", WithSize(MakeWaveBytes({8000, 2, 0}), 23));
    // Byte 22 is still there and already holds the 2 of a stereo count, so this shows that half of
    // the field is not enough.
    auto shortStereo = IsStereoWaveFile(folder / "short");
    ASSERT_TRUE(shortStereo);
    EXPECT_FALSE(*shortStereo);

#ifndef _WIN32  // named pipes in the file system are POSIX's
    // A pipe is refused without blocking.
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(ReadWaveRow(folder / "pipe.wav").outcome, WaveRow::Outcome::kFileError);
#endif

    WaveRow missing = ReadWaveRow(folder / "gone.wav");
    EXPECT_EQ(missing.outcome, WaveRow::Outcome::kFileError);
    // The error carries the full path, whereas the stereo message above gives the file name alone.
    EXPECT_NE(missing.message.find(folder / "gone.wav"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
