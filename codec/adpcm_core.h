// The ADPCM core of the Voxa100 codec: one 16-bit sample to a 4-bit or 3-bit
// code and back. Quantisation, reconstruction and the step-size multipliers
// come from G.726 (32 and 24 kbit/s); prediction is the G.722 lower sub-band
// pole-zero predictor. Every intermediate value is a signed 16-bit integer
// that wraps around, exactly as the device's decoder computes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::voxa {

// The code widths the core knows.
enum class CodeWidth { kFourBit = 4, kThreeBit = 3 };

// The pole-zero predictor. One set serves all four coders.
struct AdpcmPredictor {
    std::int16_t sl = 0;       // prediction made after the previous sample
    std::int16_t szl = 0;      // zero-section (six-tap) part of that prediction
    std::int16_t rlt[3] = {};  // reconstructed signal, current and two past
    std::int16_t plt[3] = {};  // difference plus zero-section prediction, current and two past
    std::int16_t al[3] = {};   // pole coefficients al[1], al[2] (al[0] unused)
    std::int16_t bl[7] = {};   // zero coefficients bl[1..6] (bl[0] unused)
    std::int16_t dlt[7] = {};  // quantised difference, current and six past
};

// What each coder keeps of its own.
struct AdpcmCoder {
    std::int16_t y = 544;  // step size, log domain, within 544..5120
    std::int16_t se = 0;   // signal estimate for the next sample
};

inline constexpr std::int16_t kStepSizeMin = 544;
inline constexpr std::int16_t kStepSizeMax = 5120;

// The whole codec state: the shared predictor and a (y, se) pair per coder.
struct AdpcmState {
    AdpcmPredictor predictor;
    AdpcmCoder encoder4;
    AdpcmCoder decoder4;
    AdpcmCoder encoder3;
    AdpcmCoder decoder3;
};

// One sample to one code (sign bit 8 or 4 plus a magnitude).
std::uint8_t EncodeSample(AdpcmState& state, std::int16_t sample, CodeWidth width);
// One code (only its low 4 or 3 bits count) to one sample.
std::int16_t DecodeCode(AdpcmState& state, std::uint8_t code, CodeWidth width);

// The same for a block: codes[i] is the code of samples[i], one code a byte.
void EncodeSamples(AdpcmState& state, const std::int16_t* samples, std::size_t count,
                   CodeWidth width, std::uint8_t* codes);
void DecodeCodes(AdpcmState& state, const std::uint8_t* codes, std::size_t count, CodeWidth width,
                 std::int16_t* samples);

}  // namespace tarvo::voxa
