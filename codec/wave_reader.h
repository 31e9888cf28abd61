// Finds the samples of a RIFF wave file: checks the RIFF and WAVE marks, walks
// the chunks (each padded to an even size) to "fmt " and then to "data", and
// checks the sample format (codec/wave_format.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarvo::voxa {

struct WaveHeader {
    std::uint16_t formatTag = 0;  // as the "fmt " chunk gives it
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t dataSize = 0;  // as the "data" chunk header gives it; may run past the file
    std::string failure;         // empty when the header was read; otherwise the report text
};

// Reads from the start of file. On success the file is positioned at the
// first sample. Only PCM samples of 8 or 16 bits in one or two channels pass,
// under a plain header (format tag 1) or an extensible one (tag 0xFFFE, PCM
// sub-format); both give the same samples. The failure text of any other
// header says in words what the file holds.
WaveHeader ReadWaveHeader(std::FILE* file);

}  // namespace tarvo::voxa
