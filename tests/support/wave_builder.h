// Wave files made by the tests themselves: RIFF/WAVE bytes with a plain or
// WAVE_FORMAT_EXTENSIBLE "fmt " chunk, any sample layout the header can
// claim (true or not), extra chunks around the two that matter, and data
// that is either given or a pattern of a given size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::testing {

struct WaveChunk {
    std::string id;
    std::vector<std::uint8_t> data{};
};

struct WaveSpec {
    std::uint32_t rate = 8000;
    std::uint16_t channels = 1;
    // Pattern bytes in the data chunk, when `data` is empty.
    std::size_t dataBytes = 0;
    // A "LIST" chunk of this size first, before "fmt ", when nonzero.
    std::size_t listBytes = 0;
    // The data chunk's id. With the voice tests' fake codec, "FAIL" makes it
    // refuse the file, "NOUT" report success without writing the encoded
    // file and "SLOW" take 200 ms.
    const char* dataId = "data";
    // WAVE_FORMAT_EXTENSIBLE: tag 0xFFFE, the sample format in the sub-format
    // GUID, a 40-byte "fmt " chunk.
    bool extensible = false;

    std::uint16_t formatTag = 1;  // with `extensible`, the tag its sub-format GUID stands for
    std::uint16_t bitsPerSample = 16;
    std::uint32_t fmtSize = 0;  // 0: 16, or 40 with `extensible`; bytes beyond the header are zero
    std::uint16_t cbSize = 22;
    std::optional<std::uint16_t> validBits{};  // bitsPerSample when unset
    bool foreignSubFormat = false;             // a GUID outside the standard family
    std::vector<std::uint8_t> data{};          // the samples, when given
    std::optional<std::uint32_t> dataSize{};   // what the header claims; the data's size if unset
    std::vector<WaveChunk> beforeFmt{}, beforeData{}, afterData{};
};

// The wave's bytes. Chunks of odd size get their pad byte.
std::vector<std::uint8_t> MakeWaveBytes(const WaveSpec& spec);

// value as `bytes` bytes, least significant first.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes);

// 16-bit samples as little-endian bytes, as a wave's data chunk holds them.
std::vector<std::uint8_t> Le16Samples(const std::vector<std::int16_t>& samples);

}  // namespace tarvo::testing
