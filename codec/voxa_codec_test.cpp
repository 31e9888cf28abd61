// Encoder and Decoder behind the library's entry points, each case on a
// fresh codec state: the input kinds, the chunk walk, the sample formats,
// the bit packing, the failure texts and the state that carries over.
#include "codec/voxa_codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "codec/testdata/code_streams.h"
#include "codec/testdata/golden_records.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"

namespace tarvo::voxa {
namespace {

using ::tarvo::testing::Le16Samples;
using ::tarvo::testing::MakeWaveBytes;
using ::tarvo::testing::ReadBytes;
using ::tarvo::testing::ScratchFolder;
using ::tarvo::testing::WaveSpec;
using ::tarvo::testing::WriteBytes;
using testing::Bytes;
using testing::PackCodes;

// What one call gave back: 0 or −1, and the report text. RunEncoder and RunDecoder write the text
// on a failing path alone, so after a success it is still the empty string it began as.
struct CallResult {
    int result;
    std::string failure;
};

// Builds an argument vector like the one a program's main gets and runs one call on the caller's
// state. The inserted name fills argv[0], so args must come as option, input, output to land in
// argv[1] to argv[3], where the calls look for them. args is taken by value because argv points
// into its strings, which have to live until the call returns.
CallResult Call(LibraryState& state, bool decoder, std::vector<std::string> args) {
    args.insert(args.begin(), decoder ? "Decoder" : "Encoder");
    std::vector<char*> argv;
    // The pointers are taken after the insert above: inserting moves the strings, and a short
    // string may keep its characters inside itself, so earlier pointers would dangle.
    for (auto& a : args)
        argv.push_back(a.data());
    // The closing null is not counted in argc, which comes from args: three arguments and the name
    // give argc 4, the least that HasPaths accepts.
    argv.push_back(nullptr);
    CallResult r;
    const int argc = static_cast<int>(args.size());
    r.result = decoder ? RunDecoder(state, argc, argv.data(), r.failure)
                       : RunEncoder(state, argc, argv.data(), r.failure);
    return r;
}

// What Encoder writes for `bytes` read as headerless samples, from a fresh state.
Bytes EncodeHeaderless(const ScratchFolder& folder, const Bytes& bytes, const std::string& option) {
    // The name must not end in "wav", or the encoder would look for a header in these bytes
    // instead of coding them from the first one on.
    WriteBytes(folder / "headerless.raw", bytes);
    LibraryState state;
    const auto r =
        Call(state, false, {option, folder / "headerless.raw", folder / "headerless.enc"});
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so cannot stand in a
    // function that returns Bytes. The failure text goes into the test log.
    EXPECT_EQ(r.result, 0) << r.failure;
    return ReadBytes(folder / "headerless.enc");
}

// Encodes contents under a name the caller picks, because the ending of the name decides whether a
// wave header is read. Every call writes the same out.enc, which is opened with "wb" and so
// replaced; the bytes are returned by value, so an earlier result stays valid for comparing.
Bytes EncodeFile(const ScratchFolder& folder, const std::string& name, const Bytes& contents,
                 const std::string& option = "-4") {
    WriteBytes(folder / name, contents);
    LibraryState state;
    const auto r = Call(state, false, {option, folder / name, folder / "out.enc"});
    EXPECT_EQ(r.result, 0) << r.failure;
    return ReadBytes(folder / "out.enc");
}

// Sixteen samples with both 16-bit extremes, steep jumps and small values around zero. The −7
// tells truncation from flooring: −7 × 0.98 = −6.86 becomes −6, not −7. Sixteen codes fill whole
// bytes in every mode: 8 bytes at 4 bits, 6 at 3 bits and 24 at 12 bits.
const std::vector<std::int16_t> kTone = {0,    3000, 9000, 15000, 20000, -32768, 32767, -12000,
                                         -600, 50,   -7,   4000,  8000,  -8000,  123,   -4321};

class EncoderGolden : public ::testing::TestWithParam<testing::GoldenRecord> {};

TEST_P(EncoderGolden, HeaderlessSamplesGiveTheGoldenStream) {
    ScratchFolder folder;
    // The record's width is itself the option string, so it goes to the encoder unchanged.
    EXPECT_EQ(EncodeHeaderless(folder, Le16Samples(GetParam().samples), GetParam().width),
              GetParam().stream);
}

INSTANTIATE_TEST_SUITE_P(Vectors, EncoderGolden,
                         ::testing::ValuesIn(testing::LoadGoldenRecords("stream")),
                         [](const auto& info) {
                             // A test name may hold letters, digits and underscores, so the
                             // option's leading "-" is dropped.
                             return info.param.name + "_" + info.param.width.substr(1);
                         });

TEST(Encoder, OnlyALowerCaseWavEndingMeansAWave) {
    ScratchFolder folder;
    WaveSpec spec;
    spec.data = Le16Samples(kTone);
    const Bytes wave = MakeWaveBytes(spec);
    // With the lower-case ending the header is skipped, so the stream equals that of the data
    // bytes alone.
    EXPECT_EQ(EncodeFile(folder, "voice.wav", wave), EncodeHeaderless(folder, spec.data, "-4"));
    // Upper case: the header bytes are coded as samples too.
    EXPECT_EQ(EncodeFile(folder, "voice.WAV", wave), EncodeHeaderless(folder, wave, "-4"));
}

// The last byte is filled with whole zero codes until no bit is pending, so the length goes up in
// steps of the smallest run of codes that ends on a byte. At 3 bits that is 8 codes or 3 bytes: 1
// sample gets 7 zero codes, and 9 samples become 16 codes, 6 bytes. At 12 bits it is 2 codes or 3
// bytes, at 4 bits 2 codes or 1 byte. No samples give no bytes, and the unknown "-x" stays at 4
// bits.
TEST(Encoder, OutputLengthIsWholeBytesOfCodes) {
    struct Case {
        const char* option;
        std::size_t samples;
        std::size_t bytes;
    };
    ScratchFolder folder;
    for (Case c :
         {Case{"-3", 1, 3}, Case{"-3", 8, 3}, Case{"-3", 9, 6}, Case{"-4", 1, 1}, Case{"-4", 3, 2},
          Case{"-2", 1, 3}, Case{"-2", 2, 3}, Case{"-4", 0, 0}, Case{"-x", 1, 1}}) {
        // Headerless samples are 16-bit, hence two bytes for each. Their value does not matter
        // here, as the number of codes depends on the count alone.
        const Bytes out = EncodeHeaderless(folder, Bytes(c.samples * 2, 0x11), c.option);
        EXPECT_EQ(out.size(), c.bytes) << c.option << " " << c.samples;
    }
}

TEST(Encoder, LevelScalingAndTheLinearMode) {
    ScratchFolder folder;
    // −32768 × 0.98 = −32112.64 → −32112 → 12-bit 0x829; 32767 → 32111 → 0x7D6; 100 → 98 → 0x006.
    EXPECT_EQ(EncodeHeaderless(folder, Le16Samples({-32768}), "-2"), (Bytes{0x29, 0x08, 0x00}));
    // Codes are packed low bits first: 0x7D6 gives the byte D6 and leaves 7, then 0x006 puts its 6
    // above that for 67 and its upper bits for 00. In the check above, the single code 0x829 is
    // followed by a zero code, which gives the third byte.
    EXPECT_EQ(EncodeHeaderless(folder, Le16Samples({32767, 100}), "-2"), (Bytes{0xD6, 0x67, 0x00}));
    AdpcmState core;
    // The core gets the already scaled value, so the check below fails if the encoder hands over
    // −32768 unscaled.
    const auto code = EncodeSample(core, -32112, CodeWidth::kFourBit);
    EXPECT_EQ(EncodeHeaderless(folder, Le16Samples({-32768}), "-4"), PackCodes({code}, 4));
}

TEST(Encoder, EightBitSamplesAreCenteredScaledAndRaised) {
    ScratchFolder folder;
    WaveSpec spec;
    spec.bitsPerSample = 8;
    // Silence, both ends of the unsigned range, the value next to the lower end and one in
    // between. For 255: 255 − 128 = 127, and 127 × 0.98 = 124.46 is cut to 124.
    spec.data = {128, 0, 255, 1, 200};
    // c = b − 128, c′ = trunc(0.98 c): 0, −125, 124, −124, 70
    const std::vector<int> scaled = {0, -125, 124, -124, 70};
    // One core runs over all five samples in order, as in the encoder, because its state after one
    // sample enters the next code.
    AdpcmState core;
    std::vector<std::uint32_t> codes, linear;
    for (int c : scaled) {
        // Raising comes after scaling and truncation: −125 × 256 = −32000, which fits 16 bits.
        // Scaling the raised value instead would give −32768 × 0.98, cut to −32112, and other
        // codes.
        codes.push_back(
            EncodeSample(core, static_cast<std::int16_t>(c * 256), CodeWidth::kFourBit));
        // Linear mode shifts the raised sample right by 4, and c × 256 / 16 is c × 16. For −125
        // that is −2000, or 0x830 in 12 bits.
        linear.push_back(static_cast<std::uint32_t>(c * 16) & 0xFFF);
    }
    EXPECT_EQ(EncodeFile(folder, "eight.wav", MakeWaveBytes(spec), "-4"), PackCodes(codes, 4));
    EXPECT_EQ(EncodeFile(folder, "eight.wav", MakeWaveBytes(spec), "-2"), PackCodes(linear, 12));
}

TEST(Encoder, StereoTakesTheFirstChannelAndStopsAtTheEndOfData) {
    ScratchFolder folder;
    WaveSpec mono;
    mono.data = Le16Samples(kTone);
    const Bytes expected = EncodeFile(folder, "mono.wav", MakeWaveBytes(mono));

    WaveSpec stereo;
    stereo.channels = 2;
    std::vector<std::int16_t> frames;
    for (std::int16_t s : kTone) {
        frames.push_back(s);
        // The second channel differs from the first, so taking the wrong one or mixing both would
        // change the stream. The value stays within 16 bits: −32768 gives 16384 + 77 = 16461.
        frames.push_back(static_cast<std::int16_t>(-s / 2 + 77));
    }
    stereo.data = Le16Samples(frames);
    // A chunk after the samples. The frame count is the data size over the frame size, 64 / 4 =
    // 16, so reading stops before this chunk; reading on to the end of the file would add codes
    // for its bytes.
    stereo.afterData = {{"LIST", Bytes(40, 0x55)}};
    EXPECT_EQ(EncodeFile(folder, "stereo.wav", MakeWaveBytes(stereo)), expected);

    WaveSpec mono8, stereo8;
    mono8.bitsPerSample = stereo8.bitsPerSample = 8;
    // The same two rules with 8-bit samples, where a frame is 2 bytes: 12 data bytes give 6
    // frames.
    stereo8.channels = 2;
    mono8.data = {0, 60, 128, 250, 255, 3};
    stereo8.data = {0, 9, 60, 9, 128, 9, 250, 9, 255, 9, 3, 9};
    stereo8.afterData = {{"junk", Bytes(7, 0xEE)}};
    EXPECT_EQ(EncodeFile(folder, "stereo8.wav", MakeWaveBytes(stereo8)),
              EncodeFile(folder, "mono8.wav", MakeWaveBytes(mono8)));
}

TEST(Encoder, ChunkWalkSkipsOddChunksAndLongFmt) {
    ScratchFolder folder;
    const Bytes samples = Le16Samples(kTone);
    const Bytes expected = EncodeHeaderless(folder, samples, "-4");
    WaveSpec spec;
    spec.data = samples;
    // RIFF chunks begin at even offsets, so a 5-byte chunk is followed by a pad byte that its size
    // does not count. A walk that forgets the pad byte reads every later chunk header one byte
    // off. The even-sized "fact" chunk needs none, so both kinds are met before "fmt ".
    spec.beforeFmt = {{"LIST", Bytes(5, 'x')}, {"fact", Bytes(4, 1)}};
    // Longer than the 16 bytes of a plain PCM header and odd as well: the walk has to pass over
    // the three extra bytes and the pad byte to reach the next chunk.
    spec.fmtSize = 19;
    spec.beforeData = {{"cue ", Bytes(3, 'y')}};
    EXPECT_EQ(EncodeFile(folder, "walk.wav", MakeWaveBytes(spec)), expected);
}

// The same samples under every PCM header the encoder takes: a plain header
// with stereo frames, and WAVE_FORMAT_EXTENSIBLE with a PCM sub-format, give
// the bytes of the plain mono file in every mode.
struct PcmHeaderCase {
    const char* label;
    std::uint16_t bits;
    std::uint16_t channels;
    bool extensible;
    std::uint32_t fmtSize;  // 0: the header's own size
};

class PcmHeaders : public ::testing::TestWithParam<PcmHeaderCase> {};

TEST_P(PcmHeaders, GiveThePlainMonoFilesBytes) {
    const PcmHeaderCase& c = GetParam();
    ScratchFolder folder;
    // Frames of the tone in the first channel and something else in the second.
    WaveSpec mono, variant;
    // Both files share the sample width, so only the channels and the shape of the header set them
    // apart.
    mono.bitsPerSample = variant.bitsPerSample = c.bits;
    variant.channels = c.channels;
    variant.extensible = c.extensible;
    variant.fmtSize = c.fmtSize;
    // An odd-sized chunk first, so that "fmt " is found by the padded walk and not at its usual
    // fixed offset.
    variant.beforeFmt = {{"LIST", Bytes(3, 'i')}};
    for (std::int16_t s : kTone) {
        for (std::uint16_t channel = 0; channel < c.channels; ++channel) {
            // The complement differs from s in every bit, so a slip into the second channel shows
            // in the codes.
            const auto value = static_cast<std::int16_t>(channel == 0 ? s : ~s);
            // Narrows to 8 bits by keeping the upper byte and moving it to the unsigned range
            // around 128: −32768 becomes −128 and then 0, and 32767 becomes 127 and then 255.
            if (c.bits == 8)
                variant.data.push_back(static_cast<std::uint8_t>((value >> 8) + 128));
            else
                ::tarvo::testing::PutLe(variant.data, static_cast<std::uint16_t>(value), 2);
        }
        if (c.bits == 8)
            mono.data.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
        else
            ::tarvo::testing::PutLe(mono.data, static_cast<std::uint16_t>(s), 2);
    }
    for (const char* option : {"-4", "-3", "-2"}) {
        const Bytes expected = EncodeFile(folder, "mono.wav", MakeWaveBytes(mono), option);
        // Two empty results would compare equal and prove nothing, so the loop needs a stream with
        // bytes in it.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(EncodeFile(folder, "variant.wav", MakeWaveBytes(variant), option), expected)
            << option;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PcmHeaders,
    ::testing::Values(PcmHeaderCase{"Plain8Stereo", 8, 2, false, 0},
                      PcmHeaderCase{"Plain16Stereo", 16, 2, false, 0},
                      PcmHeaderCase{"Extensible8Mono", 8, 1, true, 0},
                      PcmHeaderCase{"Extensible8Stereo", 8, 2, true, 0},
                      PcmHeaderCase{"Extensible16Mono", 16, 1, true, 0},
                      PcmHeaderCase{"Extensible16Stereo", 16, 2, true, 0},
                      // An odd-sized chunk with room beyond the extensible header.
                      PcmHeaderCase{"Extensible16MonoLongFmt", 16, 1, true, 43}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Encoder, DataChunkRunningPastTheFileEncodesWhatIsThere) {
    ScratchFolder folder;
    WaveSpec spec;
    spec.data = Le16Samples(kTone);
    // The header promises 50000 samples while the file holds 16. The size is an upper limit for
    // the encoder, which also stops when a read yields no whole frame; with the odd byte below,
    // fread still counts 16 frames.
    spec.dataSize = 100000;
    Bytes wave = MakeWaveBytes(spec);
    wave.push_back(0x7F);  // half a sample at the end is not a sample
    EXPECT_EQ(EncodeFile(folder, "short.wav", wave),
              EncodeHeaderless(folder, Le16Samples(kTone), "-4"));
}

// The ADPCM state lives in LibraryState, not in the call, so a second call goes on where the first
// ended. The 64 samples make 256 bits, exactly 32 bytes, so no zero codes are added between the
// two halves and they can be compared with one unbroken stream.
TEST(Encoder, TwoCallsContinueTheState) {
    ScratchFolder folder;
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 64; ++i)
        samples.push_back(static_cast<std::int16_t>((i % 9) * 3000 - 12000));
    WriteBytes(folder / "in.raw", Le16Samples(samples));
    // One state for both calls; a fresh one for the second would restart the coder.
    LibraryState state;
    ASSERT_EQ(Call(state, false, {"-4", folder / "in.raw", folder / "first.enc"}).result, 0);
    ASSERT_EQ(Call(state, false, {"-4", folder / "in.raw", folder / "second.enc"}).result, 0);

    // The core continuing over both copies of the (scaled) samples.
    AdpcmState core;
    std::vector<std::uint32_t> codes;
    for (int round = 0; round < 2; ++round)
        for (std::int16_t s : samples)
            codes.push_back(
                EncodeSample(core, static_cast<std::int16_t>(s * 0.98), CodeWidth::kFourBit));
    const Bytes both = PackCodes(codes, 4);
    const Bytes first = ReadBytes(folder / "first.enc");
    const Bytes second = ReadBytes(folder / "second.enc");
    EXPECT_EQ(first, Bytes(both.begin(), both.begin() + 32));
    EXPECT_EQ(second, Bytes(both.begin() + 32, both.end()));
    // Shows that the carried state really alters the codes: if both halves were alike, the two
    // checks above would pass for a coder that starts afresh each time.
    EXPECT_NE(first, second);
}

// Any byte sequence is a valid code stream, so the number of samples follows from the length
// alone: 5001 bytes are 40008 bits, which give 10002 codes of 4 bits or 13336 of 3 bits with none
// left over.
TEST(Decoder, ArbitraryBytesDecodeToSamples) {
    ScratchFolder folder;
    const Bytes noise = ::tarvo::testing::PatternBytes(5001, 9);
    WriteBytes(folder / "noise.enc", noise);
    for (auto [option, samples] : {std::pair{"-4", 10002u}, std::pair{"-3", 13336u}}) {
        LibraryState state;
        const auto r = Call(state, true, {option, folder / "noise.enc", folder / "noise.raw"});
        EXPECT_EQ(r.result, 0) << r.failure;
        // The decoder writes 16-bit samples without a header, hence two bytes for each.
        EXPECT_EQ(ReadBytes(folder / "noise.raw").size(), samples * 2) << option;
    }
}

TEST(Decoder, UnreadBitsOfTheLastByteBeginTheNextCall) {
    ScratchFolder folder;
    const std::uint8_t byte = 0xB5;
    WriteBytes(folder / "one.enc", {byte});
    LibraryState state;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Call(state, true, {"-3", folder / "one.enc", folder / "a.raw"}).result, 0);
    ASSERT_EQ(Call(state, true, {"-3", folder / "one.enc", folder / "b.raw"}).result, 0);
    // The text is printed once per call by the option scan and has no newline, so two calls run
    // together on one line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "3-bit decoding...3-bit decoding...");

    // 8 bits give two 3-bit codes and keep 2; then 2 + 8 bits give three and keep 1.
    const auto codes = testing::UnpackCodes({byte, byte}, 3, 5);
    AdpcmState core;
    std::vector<std::int16_t> expected(5);
    // All five codes go through one core in a single run, so the check covers the carried ADPCM
    // state along with the carried bits.
    DecodeCodes(core, codes.data(), codes.size(), CodeWidth::kThreeBit, expected.data());
    const Bytes a = ReadBytes(folder / "a.raw");
    const Bytes b = ReadBytes(folder / "b.raw");
    // The first call stops at its two whole codes. Its 2 spare bits are not padded out to a code;
    // they stay in the state's reader.
    EXPECT_EQ(a, Le16Samples({expected[0], expected[1]}));
    EXPECT_EQ(b, Le16Samples({expected[2], expected[3], expected[4]}));
}

TEST(Decoder, TwoCallsOnTheSameStreamDiffer) {
    ScratchFolder folder;
    // 64 bytes split evenly into 128 codes of 4 bits, so no bits are left in the reader. The
    // difference between the two outputs therefore comes from the ADPCM state alone.
    WriteBytes(folder / "s.enc", ::tarvo::testing::PatternBytes(64, 3));
    LibraryState state;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Call(state, true, {"-4", folder / "s.enc", folder / "a.raw"}).result, 0);
    ASSERT_EQ(Call(state, true, {"-4", folder / "s.enc", folder / "b.raw"}).result, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "4-bit decoding...4-bit decoding...");
    EXPECT_NE(ReadBytes(folder / "a.raw"), ReadBytes(folder / "b.raw"));
}

// Inputs around the streaming block of 64 Ki frames (or code bytes): a call
// gives what the core gives on the whole input at once, wherever the blocks
// end.
constexpr std::size_t kBlock = std::size_t{1} << 16;

// Samples over the full 16-bit range, joined low byte first so that Le16Samples turns them back
// into the same bytes. The cast makes values from 0x8000 up negative: the bytes 00 80 give −32768.
std::vector<std::int16_t> NoiseSamples(std::size_t count) {
    const Bytes bytes = ::tarvo::testing::PatternBytes(count * 2, 17);
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// The stream for samples coded in one go: 4-bit, 3-bit or 12-bit linear.
Bytes WholeStream(const std::vector<std::int16_t>& samples, int bits) {
    // One core over the whole input with no notion of blocks, so an encoder that restarts or loses
    // a sample at a block's end gives another stream.
    AdpcmState core;
    std::vector<std::uint32_t> codes;
    for (std::int16_t s : samples) {
        const auto scaled = static_cast<std::int16_t>(static_cast<std::int32_t>(s * 0.98));
        // The cast relies on the CodeWidth values being the bit counts 3 and 4. Linear mode is
        // sorted out first and bypasses the core, since its code is just the upper 12 bits of the
        // scaled sample.
        codes.push_back(bits == 12 ? static_cast<std::uint32_t>(scaled >> 4) & 0xFFF
                                   : EncodeSample(core, scaled, static_cast<CodeWidth>(bits)));
    }
    return PackCodes(codes, bits);
}

// The parameter is a length: samples in the encoder test, code bytes in the decoder test.
class BlockEdges : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockEdges, EncoderGivesTheWholeInputsStream) {
    ScratchFolder folder;
    const std::vector<std::int16_t> samples = NoiseSamples(GetParam());
    for (auto [option, bits] : {std::pair{"-4", 4}, std::pair{"-3", 3}, std::pair{"-2", 12}})
        EXPECT_EQ(EncodeHeaderless(folder, Le16Samples(samples), option),
                  WholeStream(samples, bits))
            << option;

    // Four-byte frames, and a chunk after "data" that must not be read.
    WaveSpec stereo;
    stereo.channels = 2;
    std::vector<std::int16_t> frames;
    for (std::int16_t s : samples) {
        frames.push_back(s);
        // Every second sample is the complement, so a frame offset that slips at a block's end
        // brings wrong values into the stream.
        frames.push_back(static_cast<std::int16_t>(~s));
    }
    stereo.data = Le16Samples(frames);
    stereo.afterData = {{"LIST", Bytes(24, 0x55)}};
    EXPECT_EQ(EncodeFile(folder, "stereo.wav", MakeWaveBytes(stereo)), WholeStream(samples, 4));
}

TEST_P(BlockEdges, DecoderGivesTheWholeStreamsSamples) {
    ScratchFolder folder;
    const Bytes stream = ::tarvo::testing::PatternBytes(GetParam(), 23);
    WriteBytes(folder / "in.enc", stream);
    for (auto [option, width] :
         {std::pair{"-4", CodeWidth::kFourBit}, std::pair{"-3", CodeWidth::kThreeBit}}) {
        // The division rounds down, as the decoder leaves an incomplete last code unread. For
        // 65536 bytes, 524288 / 3 gives 174762 codes and 2 spare bits.
        const auto codes = testing::UnpackCodes(stream, static_cast<int>(width),
                                                stream.size() * 8 / static_cast<int>(width));
        AdpcmState core;
        std::vector<std::int16_t> expected(codes.size());
        DecodeCodes(core, codes.data(), codes.size(), width, expected.data());

        // A new state for each width: the core and the reader carry over, so the 4-bit run would
        // otherwise change what the 3-bit run gives.
        LibraryState state;
        ::testing::internal::CaptureStdout();
        const auto r = Call(state, true, {option, folder / "in.enc", folder / "out.raw"});
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(r.result, 0) << r.failure;
        EXPECT_EQ(ReadBytes(folder / "out.raw"), Le16Samples(expected)) << option;
    }
}

// One short of a block, exactly one, one more, and two blocks with a rest of 3. At exactly one
// block the first read is full, so a further read that returns nothing has to end the loop. Past
// one block the 3-bit decoder carries 2 bits over the edge, since 65536 × 8 is not a multiple of
// 3.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockEdges,
                         ::testing::Values(kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 3));

// Only a regular file is read: a pipe, even one holding data, a named pipe
// (whose open would wait for a writer), a device that never ends and a folder
// are refused at once, and no output is made. Named pipes in the file system,
// /proc and /dev are POSIX's: the Windows build's refusal of its devices and
// folders is tested in tests/windows.
#ifndef _WIN32
TEST(EncoderAndDecoder, RefuseWhatIsNotARegularFile) {
    ScratchFolder folder;
    // No writer ever opens this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "dir.wav");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const Bytes bytes = ::tarvo::testing::PatternBytes(300, 29);
    // The pipe holds data, so the refusal has to come from its kind and not from an empty read.
    // 300 bytes fit a pipe's buffer, so this write returns although nobody reads.
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {"/proc/self/fd/" + std::to_string(ends[0]), "a named pipe"},
        {folder / "fifo.wav", "a named pipe"},
        {"/dev/zero", "a character device"},
        {"/dev/urandom", "a character device"},
        {folder / "dir.wav", "a folder"},
    };
    for (const auto& c : cases) {
        // Both calls open their input through the same function, so both must give the same text.
        for (bool decoder : {false, true}) {
            LibraryState state;
            const auto r = Call(state, decoder, {"-4", c.path, folder / "out"});
            EXPECT_EQ(r.result, -1) << c.path;
            EXPECT_EQ(r.failure, c.path + ": not a regular file (it is " + c.kind +
                                     "); give the path of a file.\n");
            // The input is accepted or refused before the output is opened for writing, so a
            // refused call leaves no empty file behind.
            EXPECT_FALSE(std::filesystem::exists(folder / "out")) << c.path;
        }
    }
    // Closed after the loop, because the /proc path names this descriptor and leads nowhere once
    // it is closed.
    close(ends[0]);
    close(ends[1]);
}
#endif

struct FailureCase {
    const char* label;
    const char* input;  // file name in the scratch folder
    // No value means the file is not created, which is the missing-input case; an empty Bytes
    // creates a file of length zero, which fails later, in the header.
    std::optional<Bytes> contents;
    std::string expected;  // "%s" stands for the input path, "%o" for the output path
    bool decoder = false;
    const char* output = "out.enc";
};

// A sound three-sample wave with one thing changed, so the report can be due to that change alone.
// The parameter is a plain function pointer, which a lambda without captures converts to.
WaveSpec With(void (*change)(WaveSpec&)) {
    WaveSpec spec;
    spec.data = Le16Samples({1, 2, 3});
    change(spec);
    return spec;
}

// Cuts a file short. The size must not exceed the length, since resize would then append zero
// bytes.
Bytes Truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

class EncoderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EncoderFailure, ReportsTheTextAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    ScratchFolder folder;
    if (c.contents)
        WriteBytes(folder / c.input, *c.contents);
    std::string expected = c.expected;
    // Puts the real paths into the expected text, which cannot hold them beforehand because the
    // scratch folder is made at run time. At most one of each mark is replaced.
    for (auto [mark, path] :
         {std::pair{"%s", folder / c.input}, std::pair{"%o", folder / c.output}})
        if (auto at = expected.find(mark); at != std::string::npos)
            expected.replace(at, 2, path);
    LibraryState state;
    const auto r = Call(state, c.decoder, {"-4", folder / c.input, folder / c.output});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.failure, expected);
    // Compared as strings, since comparing two const char* would compare addresses. Where both
    // names are the same the file must still exist, so its contents are checked instead: opening
    // it with "wb" would have emptied it.
    if (std::string(c.output) != c.input)
        EXPECT_FALSE(std::filesystem::exists(folder / c.output));
    else
        EXPECT_EQ(ReadBytes(folder / c.input), *c.contents);  // the input survives
}

// The base for the truncated cases, laid out as 12 bytes of RIFF header, 8 of chunk header, 16 of
// format, then "data". Cutting at 17 ends inside the "fmt " chunk header, at 30 after 10 of the 16
// format bytes, and at 40 after the "data" name but before its size.
const Bytes kWave = MakeWaveBytes(With([](WaveSpec&) {}));

// The header cases need the "wav" ending to reach the header reader, while the output cases use
// other endings so that the input is accepted and the output check is reached. In
// HugeChunkBeforeFmt the size is the largest 32-bit value and odd: adding the pad byte in 32 bits
// would wrap to 0 and find the "fmt " that follows, which must not happen.
INSTANTIATE_TEST_SUITE_P(
    Texts, EncoderFailure,
    ::testing::Values(
        FailureCase{"Missing", "none.wav", std::nullopt, "%s file not found to read.\n"},
        FailureCase{"MissingForDecoder", "none.enc", std::nullopt, "%s file not found to read.\n",
                    true},
        FailureCase{"Empty", "e.wav", Bytes{}, "Incorrect Wave format :\n\tRIFF ID : \n"},
        FailureCase{"NotRiff", "x.wav", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
                    "Incorrect Wave format :\n\tRIFF ID : RIFX\n"},
        FailureCase{"NotWave", "x.wav", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
                    "Incorrect Wave format :\n\tgroupID : AVI \n"},
        FailureCase{"NotPcm", "x.wav", MakeWaveBytes(With([](WaveSpec& s) { s.formatTag = 3; })),
                    "Unsupported format : FormatTag - 3\n\tfloat samples: convert the file to 8- "
                    "or 16-bit PCM\n"},
        FailureCase{"NoChannels", "x.wav", MakeWaveBytes(With([](WaveSpec& s) { s.channels = 0; })),
                    "Wave file has too many channels : 0\n\tthe header gives no channels: the "
                    "file is damaged\n"},
        FailureCase{"ThreeChannels", "x.wav",
                    MakeWaveBytes(With([](WaveSpec& s) { s.channels = 3; })),
                    "Wave file has too many channels : 3\n\tmore than 2 channels: convert the "
                    "file to mono or stereo\n"},
        FailureCase{"TwentyFourBits", "x.wav",
                    MakeWaveBytes(With([](WaveSpec& s) { s.bitsPerSample = 24; })),
                    "Unsupported format : BitsPerSample - 24\n\t24-bit samples: convert the file "
                    "to 8- or 16-bit PCM\n"},
        FailureCase{"ShortFmt", "x.wav", MakeWaveBytes(With([](WaveSpec& s) { s.fmtSize = 14; })),
                    "Incorrect Wave format :\n\t\"fmt \" chunk holds 14 bytes, 16 are needed\n"},
        FailureCase{"EndsBeforeFmt", "x.wav", Truncated(kWave, 17),
                    "Incorrect Wave format :\n\tthe file ends before its \"fmt \" chunk\n"},
        FailureCase{"HugeChunkBeforeFmt", "x.wav",
                    Bytes{'R', 'I', 'F', 'F', 0,    0,    0,    0,    'W', 'A', 'V', 'E',
                          'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 'f', 'm', 't', ' '},
                    "Incorrect Wave format :\n\tthe file ends before its \"fmt \" chunk\n"},
        FailureCase{"EndsInsideFmt", "x.wav", Truncated(kWave, 30),
                    "Incorrect Wave format :\n\tthe file ends inside its \"fmt \" chunk\n"},
        FailureCase{"EndsBeforeData", "x.wav", Truncated(kWave, 12 + 8 + 16 + 4),
                    "Incorrect Wave format :\n\tthe file ends before its \"data\" chunk\n"},
        FailureCase{"OutputFolderMissing", "in.raw", Bytes(4, 1),
                    "%o file cannot be created to write.\n", false, "no/such/folder.enc"},
        FailureCase{"OutputIsInput", "in.raw", Bytes(4, 1),
                    "%o is the input file too; choose another output file.\n", false, "in.raw"},
        FailureCase{"DecoderOutputIsInput", "in.enc", Bytes(4, 1),
                    "%o is the input file too; choose another output file.\n", true, "in.enc"}),
    [](const auto& info) { return std::string(info.param.label); });

// Headers the encoder does not take, plain and extensible alike: the report
// says what the file holds, in words, after the format's numbers.
WaveSpec Format(std::uint16_t tag, std::uint16_t bits, bool extensible = false) {
    WaveSpec spec;
    spec.formatTag = tag;
    spec.bitsPerSample = bits;
    spec.extensible = extensible;
    spec.data = Le16Samples({1, 2, 3});
    return spec;
}

// Like With, but starts from a given spec, so that a change can be put on top of an extensible
// header.
WaveSpec Changed(WaveSpec spec, void (*change)(WaveSpec&)) {
    change(spec);
    return spec;
}

constexpr const char* kNotPcm = "Unsupported format : FormatTag - ";
constexpr const char* kAdvice = ": convert the file to 8- or 16-bit PCM\n";

// Fixes the ending that makes the encoder read the header and leaves the decoder flag and the
// output name at their defaults.
FailureCase FormatCase(const char* label, const WaveSpec& spec, std::string expected) {
    return FailureCase{label, "x.wav", MakeWaveBytes(spec), std::move(expected)};
}

// A second set for the same test, told apart by its prefix. Tags are reported in decimal: 0x11 as
// 17, 0x1234 as 4660, and the extensible tag 0xFFFE as 65534 with the sub-format named after it.
// 24 valid bits in 32 are refused for the container's width; 12 in 16 pass that check and are
// refused for the valid bits.
INSTANTIATE_TEST_SUITE_P(
    Formats, EncoderFailure,
    ::testing::Values(
        FormatCase("Float32", Format(3, 32),
                   kNotPcm + std::string("3\n\t32-bit float samples") + kAdvice),
        FormatCase("Float64", Format(3, 64),
                   kNotPcm + std::string("3\n\t64-bit float samples") + kAdvice),
        FormatCase("ALaw", Format(6, 8), kNotPcm + std::string("6\n\tA-law samples") + kAdvice),
        FormatCase("MuLaw", Format(7, 8), kNotPcm + std::string("7\n\tµ-law samples") + kAdvice),
        FormatCase("ImaAdpcm", Format(0x11, 4),
                   kNotPcm + std::string("17\n\tIMA ADPCM samples") + kAdvice),
        FormatCase("MsAdpcm", Format(2, 4),
                   kNotPcm + std::string("2\n\tMicrosoft ADPCM samples") + kAdvice),
        FormatCase("Gsm", Format(0x31, 0),
                   kNotPcm + std::string("49\n\tGSM 6.10 samples") + kAdvice),
        FormatCase("UnknownTag", Format(0x1234, 16),
                   kNotPcm + std::string("4660\n\tsamples in a format that is not PCM") + kAdvice),
        FormatCase("ThirtyTwoBits", Format(1, 32),
                   "Unsupported format : BitsPerSample - 32\n\t32-bit samples" +
                       std::string(kAdvice)),
        FormatCase("ExtensibleFloat", Format(3, 32, true),
                   kNotPcm +
                       std::string("65534\n\t32-bit float samples (WAVE_FORMAT_EXTENSIBLE, "
                                   "sub-format 3)") +
                       kAdvice),
        FormatCase(
            "ExtensibleALaw", Format(6, 8, true),
            kNotPcm + std::string("65534\n\tA-law samples (WAVE_FORMAT_EXTENSIBLE, sub-format 6)") +
                kAdvice),
        FormatCase("ExtensibleForeignSubFormat",
                   Changed(Format(1, 16, true), [](WaveSpec& s) { s.foreignSubFormat = true; }),
                   kNotPcm +
                       std::string("65534\n\tsamples in an unknown format "
                                   "(WAVE_FORMAT_EXTENSIBLE, sub-format "
                                   "{00000001-0000-0010-8000-00AA00389B72})") +
                       kAdvice),
        FormatCase("Extensible24", Format(1, 24, true),
                   "Unsupported format : BitsPerSample - 24\n\t24-bit samples" +
                       std::string(kAdvice)),
        FormatCase("Extensible24In32",
                   Changed(Format(1, 32, true), [](WaveSpec& s) { s.validBits = 24; }),
                   "Unsupported format : BitsPerSample - 32\n\t24-bit samples in 32-bit "
                   "containers" +
                       std::string(kAdvice)),
        FormatCase("Extensible12In16",
                   Changed(Format(1, 16, true), [](WaveSpec& s) { s.validBits = 12; }),
                   "Unsupported format : ValidBitsPerSample - 12\n\t12-bit samples in 16-bit "
                   "containers" +
                       std::string(kAdvice)),
        FormatCase("ExtensibleSixChannels",
                   Changed(Format(1, 16, true), [](WaveSpec& s) { s.channels = 6; }),
                   "Wave file has too many channels : 6\n\tmore than 2 channels: convert the "
                   "file to mono or stereo\n"),
        FormatCase("ExtensibleFmtCutShort",
                   Changed(Format(1, 16, true), [](WaveSpec& s) { s.fmtSize = 18; }),
                   "Incorrect Wave format :\n\t\"fmt \" chunk holds 18 bytes, 40 are needed for "
                   "WAVE_FORMAT_EXTENSIBLE\n"),
        FormatCase("ExtensibleSmallCbSize",
                   Changed(Format(1, 16, true), [](WaveSpec& s) { s.cbSize = 0; }),
                   "Incorrect Wave format :\n\tWAVE_FORMAT_EXTENSIBLE header gives cbSize 0, 22 "
                   "are needed\n")),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Encoder, TooFewArgumentsFailWithoutTouchingFiles) {
    LibraryState state;
    std::string failure;
    // Writable arrays, because argv is an array of char* and a string literal does not convert to
    // that.
    char program[] = "Encoder";
    char option[] = "-4";
    char* argv[] = {program, option, nullptr};
    EXPECT_EQ(RunEncoder(state, 2, argv, failure), -1);
    // Looks for a part of the usage text that both calls share, leaving the list of options free
    // to differ.
    EXPECT_NE(failure.find("input output"), std::string::npos) << failure;
    EXPECT_EQ(RunDecoder(state, 2, argv, failure), -1);
    // The count is tested before argv is touched, so a null argv with a count of 0 is reported and
    // not dereferenced.
    EXPECT_EQ(RunEncoder(state, 0, nullptr, failure), -1);
}

}  // namespace
}  // namespace tarvo::voxa
