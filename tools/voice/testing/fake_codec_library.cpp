#include "tools/voice/testing/wave_fixture.h"

#include "tests/support/scratch_folder.h"

namespace tarvo::testing {

namespace {

void PutId(std::vector<std::uint8_t>& bytes, const char* id) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(id[i]));
}

void PutLe(std::vector<std::uint8_t>& bytes, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> MakeWaveBytes(const WaveSpec& spec) {
    std::vector<std::uint8_t> bytes;
    PutId(bytes, "RIFF");
    PutLe(bytes, 0, 4);  // filled in below
    PutId(bytes, "WAVE");
    if (spec.listBytes > 0) {
        PutId(bytes, "LIST");
        PutLe(bytes, static_cast<std::uint32_t>(spec.listBytes), 4);
        bytes.insert(bytes.end(), spec.listBytes, 'i');
        if (spec.listBytes % 2 != 0)
            bytes.push_back(0);  // pad byte
    }
    PutId(bytes, "fmt ");
    PutLe(bytes, spec.extensible ? 40 : 16, 4);
    PutLe(bytes, spec.extensible ? 0xFFFE : 1, 2);  // PCM
    PutLe(bytes, spec.channels, 2);
    PutLe(bytes, spec.rate, 4);
    PutLe(bytes, spec.rate * 2u * spec.channels, 4);
    PutLe(bytes, 2u * spec.channels, 2);
    PutLe(bytes, 16, 2);
    if (spec.extensible) {
        PutLe(bytes, 22, 2);  // cbSize
        PutLe(bytes, 16, 2);  // valid bits
        PutLe(bytes, spec.channels == 1 ? 0x4 : 0x3, 4);
        // The PCM sub-format {00000001-0000-0010-8000-00AA00389B71}.
        for (std::uint8_t b : {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00,
                               0xAA, 0x00, 0x38, 0x9B, 0x71})
            bytes.push_back(b);
    }
    PutId(bytes, spec.dataId);
    PutLe(bytes, static_cast<std::uint32_t>(spec.dataBytes), 4);
    auto data =
        PatternBytes(spec.dataBytes, spec.rate + static_cast<std::uint32_t>(spec.dataBytes));
    bytes.insert(bytes.end(), data.begin(), data.end());
    const std::uint32_t riffSize = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    return bytes;
}

std::string FakeCodecLibrary() {
    return TARVO_FAKE_CODEC_LIBRARY;
}

}  // namespace tarvo::testing
