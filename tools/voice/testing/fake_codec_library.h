// Wave files made by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::testing {

struct WaveSpec {
    std::uint32_t rate = 8000;
    std::uint16_t channels = 1;
    std::size_t dataBytes = 0;  // pattern bytes in the "data" chunk
    std::size_t listBytes = 0;  // a "LIST" chunk of this size before "fmt " when nonzero
    // "FAIL" makes the fake codec refuse the file; "NOUT" makes it report
    // success without writing the encoded file; "SLOW" makes it take 200 ms.
    const char* dataId = "data";
    // A WAVE_FORMAT_EXTENSIBLE header (tag 0xFFFE, PCM sub-format, 40-byte
    // "fmt " chunk) instead of the plain one.
    bool extensible = false;
};

// RIFF/WAVE bytes: the header is 44 bytes without a LIST chunk and with the
// plain header, so the fake codec writes dataBytes / 4 encoded bytes.
std::vector<std::uint8_t> MakeWaveBytes(const WaveSpec& spec);

// The fake codec library of the tests.
std::string FakeCodecLibrary();

}  // namespace tarvo::testing
