#include "codec/adpcm_core.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace tarvo::voxa {

namespace {

// G.726 tables for non-negative magnitudes. Log-domain values are in units of
// 1/128; the 4-bit multipliers are in units of 1/16 and used times 32, the
// 3-bit ones in units of 1/512 and used as they are.
constexpr std::int16_t kThresholds4[7] = {-124, 80, 178, 246, 300, 349, 400};
constexpr std::int16_t kThresholds3[3] = {8, 218, 331};
constexpr std::int16_t kLogDq4[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
constexpr std::int16_t kLogDq3[4] = {-2048, 135, 273, 373};
constexpr std::int16_t kSteps4[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};
constexpr std::int16_t kSteps3[4] = {-128, 960, 4384, 18624};
constexpr std::int32_t kSteps4Scale = 32;

// Predictor constants of the G.722 lower sub-band blocks.
constexpr std::int32_t kPoleLeak2 = 32512;  // UPPOL2: al[2] × (1 − 2^-7)
constexpr std::int32_t kLeak = 32640;       // UPPOL1, UPZERO: × (1 − 2^-8)
constexpr std::int32_t kPole2Step = 128;
constexpr std::int32_t kPole2Limit = 12288;
constexpr std::int32_t kPole1Step = 192;
constexpr std::int32_t kPole1Bound = 15360;
constexpr std::int32_t kZeroStep = 128;

// Truncates to the low 16 bits, read back as signed: the wrap-around every
// "16-bit" step of the format relies on.
constexpr std::int16_t Wrap16(std::int32_t value) {
    return static_cast<std::int16_t>(value);
}

template <CodeWidth W>
struct Tables;

template <>
struct Tables<CodeWidth::kFourBit> {
    static constexpr const std::int16_t (&thresholds)[7] = kThresholds4;
    static constexpr const std::int16_t (&logdq)[8] = kLogDq4;
    static constexpr std::int32_t Step(unsigned magnitude) {
        return kSteps4Scale * kSteps4[magnitude];
    }
    static constexpr unsigned kSignBit = 8;
    static constexpr unsigned kMask = 15;
};

template <>
struct Tables<CodeWidth::kThreeBit> {
    static constexpr const std::int16_t (&thresholds)[3] = kThresholds3;
    static constexpr const std::int16_t (&logdq)[4] = kLogDq3;
    static constexpr std::int32_t Step(unsigned magnitude) { return kSteps3[magnitude]; }
    static constexpr unsigned kSignBit = 4;
    static constexpr unsigned kMask = 7;
};

// Difference d to a code: the log of |d| against the thresholds, normalised by
// the step size, plus the sign bit for a negative d.
template <CodeWidth W>
inline unsigned Quantise(std::int16_t d, std::int16_t y) {
    // |−32768| stays −32768: it lands on magnitude 0 below.
    const std::int16_t m = Wrap16(d < 0 ? -std::int32_t{d} : d);
    const std::int32_t half = m >> 1;
    const int e = half > 0 ? std::bit_width(static_cast<std::uint32_t>(half)) : 0;
    const std::int32_t mant = ((std::int32_t{m} * 128) >> e) & 127;
    const std::int16_t dln = Wrap16((e << 7) + mant - (y >> 2));
    // The thresholds ascend, so counting those at or below dln finds the
    // first one above it. Counted by sign bits: a search with branches
    // mispredicts on every other sample.
    std::int32_t below = 0;
    for (std::int16_t threshold : Tables<W>::thresholds)
        below += (std::int32_t{dln} - threshold) >> 31;  // −1 when dln < threshold
    const auto i = static_cast<unsigned>(std::ssize(Tables<W>::thresholds) + below);
    return i | (Tables<W>::kSignBit & static_cast<unsigned>(std::int32_t{d} >> 31));
}

// Code back to the quantised difference dq, in two's complement. A negative
// log gives 0 whatever the sign. Written without branches: the sign of a
// voice signal's difference is as good as random.
template <CodeWidth W>
inline std::int16_t Reconstruct(bool negative, unsigned magnitude, std::int16_t y) {
    const std::int32_t dql = Wrap16(Tables<W>::logdq[magnitude] + (y >> 2));
    // y ≤ 5120 keeps dex ≤ 13 for every dql ≥ 0; the mask only keeps the
    // shift defined for the negative dql whose result is thrown away.
    const int dex = (dql >> 7) & 15;
    const std::int32_t dqt = 128 + (dql & 127);
    std::int32_t dq = Wrap16((dqt << 7) >> ((14 - dex) & 31));
    dq &= ~(dql >> 31);
    const std::int32_t sign = -static_cast<std::int32_t>(negative);  // 0 or −1
    return Wrap16((dq ^ sign) - sign);
}

// The single, fast step size: y moves 1/32 of the way to the multiplier.
template <CodeWidth W>
inline std::int16_t UpdateStepSize(std::int16_t y, unsigned magnitude) {
    const std::int32_t w = Tables<W>::Step(magnitude);
    const std::int16_t next = Wrap16(y + ((w - y) >> 5));
    return std::clamp(next, kStepSizeMin, kStepSizeMax);
}

// The predictor while a block runs: the same values held in 32-bit
// variables (each still within 16 bits) so the compiler can keep them in
// registers. The delay lines are indexed as in the stored state.
struct Predictor {
    std::int32_t sl, szl;
    std::int32_t rlt1, rlt2;
    std::int32_t plt1, plt2;
    std::int32_t al1, al2;
    std::int32_t bl[7];
    std::int32_t dlt[7];

    explicit Predictor(const AdpcmPredictor& p)
        : sl(p.sl),
          szl(p.szl),
          rlt1(p.rlt[1]),
          rlt2(p.rlt[2]),
          plt1(p.plt[1]),
          plt2(p.plt[2]),
          al1(p.al[1]),
          al2(p.al[2]) {
        bl[0] = 0;
        dlt[0] = p.dlt[0];
#pragma GCC unroll 6
        for (int i = 1; i <= 6; ++i) {
            bl[i] = p.bl[i];
            dlt[i] = p.dlt[i];
        }
    }

    // rlt[0], plt[0] and dlt[0] always equal rlt[1], plt[1] and dlt[1] once
    // an update has finished (the delay lines moved them on).
    void Store(AdpcmPredictor& p) const {
        p.sl = Wrap16(sl);
        p.szl = Wrap16(szl);
        p.rlt[0] = p.rlt[1] = Wrap16(rlt1);
        p.rlt[2] = Wrap16(rlt2);
        p.plt[0] = p.plt[1] = Wrap16(plt1);
        p.plt[2] = Wrap16(plt2);
        p.al[1] = Wrap16(al1);
        p.al[2] = Wrap16(al2);
        p.dlt[0] = Wrap16(dlt[0]);
#pragma GCC unroll 6
        for (int i = 1; i <= 6; ++i) {
            p.bl[i] = Wrap16(bl[i]);
            p.dlt[i] = Wrap16(dlt[i]);
        }
    }
};

// UPPOL2: second pole coefficient. sg* are true for a negative plt.
// The choices between ± steps are made with masks (0 or −1), not branches.
inline std::int32_t UPPOL2(std::int32_t al1, std::int32_t al2, bool sg0, bool sg1, bool sg2) {
    std::int32_t wd = std::clamp<std::int32_t>(al1 * 4, -32768, 32767);
    const std::int32_t same01 = -static_cast<std::int32_t>(sg0 == sg1);
    const std::int32_t negated = std::min<std::int32_t>(-wd, 32767);  // −(−32768) is 32767
    wd = (negated & same01) | (wd & ~same01);
    wd >>= 7;
    const std::int32_t same02 = -static_cast<std::int32_t>(sg0 == sg2);
    wd += -kPole2Step + (2 * kPole2Step & same02);
    const std::int32_t next = Wrap16(wd + ((al2 * kPoleLeak2) >> 15));
    return std::clamp<std::int32_t>(next, -kPole2Limit, kPole2Limit);
}

// UPPOL1: first pole coefficient, bounded by the new second one.
inline std::int32_t UPPOL1(std::int32_t al1, std::int32_t al2, bool sg0, bool sg1) {
    const std::int32_t same01 = -static_cast<std::int32_t>(sg0 == sg1);
    const std::int32_t next =
        Wrap16(-kPole1Step + (2 * kPole1Step & same01) + ((al1 * kLeak) >> 15));
    const std::int32_t limit = kPole1Bound - al2;
    return std::clamp<std::int32_t>(next, -limit, limit);
}

// UPZERO: the six zero coefficients, against the differences before the shift.
inline void UPZERO(Predictor& p, std::int32_t dq) {
    const std::int32_t g = dq != 0 ? kZeroStep : 0;
#pragma GCC unroll 6
    for (int i = 1; i <= 6; ++i) {
        // +g when dq and dlt[i] have the same sign (zero counting as positive).
        const std::int32_t differ = (dq ^ p.dlt[i]) >> 31;  // 0 or −1
        const std::int32_t step = (g ^ differ) - differ;
        p.bl[i] = Wrap16(step + ((p.bl[i] * kLeak) >> 15));
    }
}

// DELAYA: shift the delay lines by one sample.
inline void DELAYA(Predictor& p, std::int32_t dq, std::int32_t rlt0, std::int32_t plt0) {
#pragma GCC unroll 6
    for (int i = 6; i >= 1; --i)
        p.dlt[i] = p.dlt[i - 1];
    p.dlt[1] = dq;
    p.dlt[0] = dq;
    p.rlt2 = p.rlt1;
    p.rlt1 = rlt0;
    p.plt2 = p.plt1;
    p.plt1 = plt0;
}

// FILTEP: pole-section prediction. The terms wrap to 16 bits; wrapping the
// 32-bit sum once gives the same value.
inline std::int32_t FILTEP(const Predictor& p) {
    return Wrap16(((p.al1 * p.rlt1) >> 14) + ((p.al2 * p.rlt2) >> 14));
}

// FILTEZ: zero-section prediction over the six past differences.
inline std::int32_t FILTEZ(const Predictor& p) {
    std::int32_t sum = 0;
#pragma GCC unroll 6
    for (int i = 1; i <= 6; ++i)
        sum += (p.bl[i] * p.dlt[i]) >> 14;
    return Wrap16(sum);
}

// Feeds one quantised difference through the predictor; returns the new
// prediction sl (PREDIC), which becomes the coder's signal estimate.
inline std::int16_t UpdatePredictor(Predictor& p, std::int32_t dq) {
    const std::int32_t rlt0 = Wrap16(p.sl + dq);
    const std::int32_t plt0 = Wrap16(dq + p.szl);
    const bool sg0 = plt0 < 0;
    const bool sg1 = p.plt1 < 0;
    const bool sg2 = p.plt2 < 0;
    const std::int32_t al2 = UPPOL2(p.al1, p.al2, sg0, sg1, sg2);
    p.al1 = UPPOL1(p.al1, al2, sg0, sg1);
    p.al2 = al2;
    UPZERO(p, dq);
    DELAYA(p, dq, rlt0, plt0);
    const std::int32_t spl = FILTEP(p);
    p.szl = FILTEZ(p);
    p.sl = Wrap16(spl + p.szl);
    return static_cast<std::int16_t>(p.sl);
}

template <CodeWidth W>
inline unsigned EncodeOne(Predictor& p, AdpcmCoder& coder, std::int16_t sample) {
    using T = Tables<W>;
    const std::int16_t x = sample >> 2;  // the codec works on 14-bit values
    const std::int16_t d = Wrap16(x - coder.se);
    const unsigned code = Quantise<W>(d, coder.y);
    const unsigned magnitude = code & (T::kSignBit - 1);
    const std::int16_t dq = Reconstruct<W>((code & T::kSignBit) != 0, magnitude, coder.y);
    coder.y = UpdateStepSize<W>(coder.y, magnitude);
    coder.se = UpdatePredictor(p, dq);
    return code;
}

template <CodeWidth W>
inline std::int16_t DecodeOne(Predictor& p, AdpcmCoder& coder, unsigned code) {
    using T = Tables<W>;
    code &= T::kMask;
    const unsigned magnitude = code & (T::kSignBit - 1);
    const std::int16_t dq = Reconstruct<W>((code & T::kSignBit) != 0, magnitude, coder.y);
    const std::int16_t sr = Wrap16(coder.se + dq);
    coder.y = UpdateStepSize<W>(coder.y, magnitude);
    coder.se = UpdatePredictor(p, dq);
    // Back to 16 bits, saturated, keeping the 10 significant bits the device plays.
    const std::int32_t out = std::clamp<std::int32_t>(std::int32_t{sr} * 4, -32768, 32767);
    return Wrap16(out & ~std::int32_t{63});
}

// The block loops work on local copies so that the compiler can keep the
// state in registers while it stores codes or samples.
template <CodeWidth W>
void EncodeBlock(AdpcmState& state, AdpcmCoder& coderState, const std::int16_t* samples,
                 std::size_t count, std::uint8_t* codes) {
    if (count == 0)
        return;
    Predictor p(state.predictor);
    AdpcmCoder coder = coderState;
    for (std::size_t i = 0; i < count; ++i)
        codes[i] = static_cast<std::uint8_t>(EncodeOne<W>(p, coder, samples[i]));
    p.Store(state.predictor);
    coderState = coder;
}

template <CodeWidth W>
void DecodeBlock(AdpcmState& state, AdpcmCoder& coderState, const std::uint8_t* codes,
                 std::size_t count, std::int16_t* samples) {
    if (count == 0)
        return;
    Predictor p(state.predictor);
    AdpcmCoder coder = coderState;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = DecodeOne<W>(p, coder, codes[i]);
    p.Store(state.predictor);
    coderState = coder;
}

}  // namespace

void EncodeSamples(AdpcmState& state, const std::int16_t* samples, std::size_t count,
                   CodeWidth width, std::uint8_t* codes) {
    if (width == CodeWidth::kFourBit)
        EncodeBlock<CodeWidth::kFourBit>(state, state.encoder4, samples, count, codes);
    else
        EncodeBlock<CodeWidth::kThreeBit>(state, state.encoder3, samples, count, codes);
}

void DecodeCodes(AdpcmState& state, const std::uint8_t* codes, std::size_t count, CodeWidth width,
                 std::int16_t* samples) {
    if (width == CodeWidth::kFourBit)
        DecodeBlock<CodeWidth::kFourBit>(state, state.decoder4, codes, count, samples);
    else
        DecodeBlock<CodeWidth::kThreeBit>(state, state.decoder3, codes, count, samples);
}

std::uint8_t EncodeSample(AdpcmState& state, std::int16_t sample, CodeWidth width) {
    std::uint8_t code = 0;
    EncodeSamples(state, &sample, 1, width, &code);
    return code;
}

std::int16_t DecodeCode(AdpcmState& state, std::uint8_t code, CodeWidth width) {
    std::int16_t sample = 0;
    DecodeCodes(state, &code, 1, width, &sample);
    return sample;
}

}  // namespace tarvo::voxa
