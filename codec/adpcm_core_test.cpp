// The ADPCM core bit for bit: the worked sequences, the bounds that must hold
// for any input, and golden vectors made by an independent transcription.
#include "codec/adpcm_core.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/testdata/golden_records.h"

namespace tarvo::voxa {
namespace {

// Drives the ADPCM core through its single-sample and block calls and compares codes, samples and
// chosen state fields with exact numbers. Tests start from a default AdpcmState and pass it by
// reference, so a result depends on the calls made before it. Encoders and decoders in one state
// share its predictor, so an independent decode needs a second state. The golden suite gets its
// records from CoreRecords, encodes each signal, then decodes the recorded codes.
constexpr CodeWidth k4 = CodeWidth::kFourBit;
constexpr CodeWidth k3 = CodeWidth::kThreeBit;

// The codes come back as int so that they compare with plain number lists and a failure prints
// digits instead of characters. The state changes in place, so a later call continues the
// sequence.
std::vector<int> EncodeAll(AdpcmState& state, const std::vector<std::int16_t>& samples,
                           CodeWidth width) {
    std::vector<int> codes;
    for (std::int16_t s : samples)
        codes.push_back(EncodeSample(state, s, width));
    return codes;
}

std::vector<int> DecodeAll(AdpcmState& state, const std::vector<std::uint8_t>& codes,
                           CodeWidth width) {
    std::vector<int> samples;
    for (std::uint8_t c : codes)
        samples.push_back(DecodeCode(state, c, width));
    return samples;
}

TEST(AdpcmCore, FirstSampleOfFourThousandFromTheStartState) {
    AdpcmState state;
    EXPECT_EQ(EncodeSample(state, 4000, k4), 7);
    EXPECT_EQ(state.encoder4.y, 1649);
    EXPECT_EQ(state.encoder4.se, 0);
    EXPECT_EQ(state.predictor.dlt[1], 22);  // dq, after the delay line moved on
    EXPECT_EQ(state.predictor.al[1], 192);
    EXPECT_EQ(state.predictor.al[2], 128);

    AdpcmState fresh;
    EXPECT_EQ(DecodeCode(fresh, 7, k4), 64);
}

TEST(AdpcmCore, WorkedSequences) {
    const std::vector<std::int16_t> samples = {4000, 4000, 4000, -4000, 0, 0};
    AdpcmState four;
    // 13 is the sign bit 8 plus magnitude 5; in the 3-bit run below the sign bit is 4, so its 7
    // means magnitude 3, negative.
    EXPECT_EQ(EncodeAll(four, samples, k4), (std::vector<int>{7, 7, 7, 13, 0, 0}));
    AdpcmState three;
    EXPECT_EQ(EncodeAll(three, samples, k3), (std::vector<int>{3, 3, 3, 7, 0, 0}));
    AdpcmState decoder;
    EXPECT_EQ(DecodeAll(decoder, {7, 7, 7, 13, 0, 0}, k4),
              (std::vector<int>{64, 384, 1664, -3712, -128, -64}));
}

TEST(AdpcmCore, SilenceKeepsTheSmallestStepAndPositiveZeroCodes) {
    for (CodeWidth width : {k4, k3}) {
        AdpcmState state;
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(EncodeSample(state, 0, width), 0) << i;
            ASSERT_EQ((width == k4 ? state.encoder4 : state.encoder3).y, kStepSizeMin) << i;
        }
    }
}

TEST(AdpcmCore, BothZeroCodesDecodeAlike) {
    // From a state with history, +0 and −0 give the same sample and state.
    AdpcmState history;
    for (std::uint8_t c : {7, 3, 12, 5, 9, 1})
        DecodeCode(history, c, k4);
    for (auto [width, positive, negative] : {std::tuple{k4, 0, 8}, std::tuple{k3, 0, 4}}) {
        // Decoding changes the state, so each zero code gets its own copy of the same history.
        AdpcmState a = history, b = history;
        EXPECT_EQ(DecodeCode(a, static_cast<std::uint8_t>(positive), width),
                  DecodeCode(b, static_cast<std::uint8_t>(negative), width));
        EXPECT_EQ(a.predictor.sl, b.predictor.sl);
    }
}

TEST(AdpcmCore, DecodedOutputSaturatesAndKeepsTenSignificantBits) {
    struct Case {
        std::int16_t se;
        std::uint8_t code;
        std::int16_t expected;
    };
    // dq of magnitude 7 from the start step size is 22.
    for (Case c : {Case{8190, 7, 32704}, Case{-8190, 15, -32768}, Case{8000, 7, 32064},
                   Case{100, 0, 384}, Case{-100, 8, -448}}) {
        AdpcmState state;
        // Setting se directly puts the estimate near the limits without a long run of codes. The
        // expected values fit (se + dq) × 4, saturated, with the low six bits cleared: 8000 + 22
        // gives 32088, then 32064, while −100 gives −400, then −448, rounding downwards.
        state.decoder4.se = c.se;
        EXPECT_EQ(DecodeCode(state, c.code, k4), c.expected) << c.se << " " << int{c.code};
    }
}

TEST(AdpcmCore, DifferenceOfMinus32768QuantisesToTheSmallestStep) {
    // x = 0 and se = −32768 give d = −32768 after the 16-bit wrap.
    AdpcmState four;
    four.encoder4.se = -32768;
    // −32768 has no positive 16-bit counterpart, so the code keeps its sign bit, 8, with magnitude
    // 0.
    EXPECT_EQ(EncodeSample(four, 0, k4), 8);
    AdpcmState three;
    three.encoder3.se = -32768;
    EXPECT_EQ(EncodeSample(three, 0, k3), 4);
}

// Coefficients and step sizes stay inside their bounds for any codes and any
// samples, the wildest inputs included.
TEST(AdpcmCore, CoefficientsAndStepSizesStayInBounds) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> code(0, 255);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    AdpcmState state;
    auto check = [&](const AdpcmCoder& coder, int i) {
        const auto& p = state.predictor;
        ASSERT_GE(p.al[2], -12288) << i;
        ASSERT_LE(p.al[2], 12288) << i;
        // The limit for al[1] moves with al[2]: 12288 leaves at most 3072 either way, −12288
        // allows 27648.
        ASSERT_LE(std::abs(p.al[1]), 15360 - p.al[2]) << i;
        ASSERT_GE(coder.y, kStepSizeMin) << i;
        ASSERT_LE(coder.y, kStepSizeMax) << i;
    };
    for (int i = 0; i < 20000; ++i) {
        // Blocks of 500 iterations alternate between random and full-scale samples; in the latter
        // the level flips every three iterations.
        const bool extreme = (i / 500) % 2 == 1;  // runs of full-scale square waves
        const auto s =
            static_cast<std::int16_t>(extreme ? ((i / 3) % 2 ? 32767 : -32768) : sample(random));
        const auto c = static_cast<std::uint8_t>(code(random));
        // The four coders take turns on one state, so each is checked while the others also move
        // the shared predictor.
        switch (i % 4) {
            case 0:
                EncodeSample(state, s, k4);
                check(state.encoder4, i);
                break;
            case 1:
                DecodeCode(state, c, k4);
                check(state.decoder4, i);
                break;
            case 2:
                EncodeSample(state, s, k3);
                check(state.encoder3, i);
                break;
            default:
                DecodeCode(state, c, k3);
                check(state.decoder3, i);
                break;
        }
    }
}

TEST(AdpcmCore, OnlyTheLowBitsOfACodeCount) {
    AdpcmState a, b;
    EXPECT_EQ(DecodeAll(a, {0x17, 0xF5, 0x2D}, k4), DecodeAll(b, {0x07, 0x05, 0x0D}, k4));
    AdpcmState c, d;
    // The low three bits of 0x0B are 3 and those of 0xFE are 6.
    EXPECT_EQ(DecodeAll(c, {0x0B, 0xFE}, k3), DecodeAll(d, {0x03, 0x06}, k3));
}

class AdpcmGolden : public ::testing::TestWithParam<testing::GoldenRecord> {};

// From fresh states: the codes of the signal, and those codes decoded again.
TEST_P(AdpcmGolden, MatchesBitForBit) {
    const auto& record = GetParam();
    const CodeWidth width = record.width == "3" ? k3 : k4;
    AdpcmState state;
    std::vector<std::uint8_t> codes(record.samples.size());
    EncodeSamples(state, record.samples.data(), record.samples.size(), width, codes.data());
    EXPECT_EQ(codes, record.codes);

    AdpcmState decoderState;
    // A mixed record decodes on the state the encoder left behind, so the shared predictor carries
    // over while the decoder's own y and se are still at their start values. Other records decode
    // from a fresh state.
    AdpcmState& decoder = record.kind == "mixed" ? state : decoderState;
    std::vector<std::int16_t> decoded(record.codes.size());
    DecodeCodes(decoder, record.codes.data(), record.codes.size(), width, decoded.data());
    EXPECT_EQ(decoded, record.decoded);
}

std::vector<testing::GoldenRecord> CoreRecords() {
    auto records = testing::LoadGoldenRecords("core");
    auto mixed = testing::LoadGoldenRecords("mixed");
    records.insert(records.end(), mixed.begin(), mixed.end());
    return records;
}

INSTANTIATE_TEST_SUITE_P(Vectors, AdpcmGolden, ::testing::ValuesIn(CoreRecords()),
                         [](const auto& info) {
                             // The kind is part of the name because test names must be unique, and
                             // a core and a mixed record may share signal and width.
                             return info.param.kind + "_" + info.param.name + "_" +
                                    info.param.width;
                         });

}  // namespace
}  // namespace tarvo::voxa
