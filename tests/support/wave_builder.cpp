/*
 * Builds RIFF/WAVE bytes in memory from a spec, without checking that its fields agree, so a test
 * can also get a malformed wave. The chunks are appended in file order to one body, which is
 * wrapped in the RIFF header last, once its length is known.
 */
#include "tests/support/wave_builder.h"

#include "tests/support/scratch_folder.h"

namespace tarvo::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A given size changes only the size field; the bytes written and the padding follow the real
// data.
void PutChunk(Bytes& out, const std::string& id, const Bytes& data,
              std::optional<std::uint32_t> size = std::nullopt) {
    out.insert(out.end(), id.begin(), id.end());
    PutLe(out, size.value_or(static_cast<std::uint32_t>(data.size())), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        out.push_back(0);
}

Bytes FmtChunk(const WaveSpec& spec) {
    Bytes fmt;
    const auto blockAlign = static_cast<std::uint16_t>(spec.channels * spec.bitsPerSample / 8);
    PutLe(fmt, spec.extensible ? 0xFFFEu : spec.formatTag, 2);
    PutLe(fmt, spec.channels, 2);
    PutLe(fmt, spec.rate, 4);
    PutLe(fmt, spec.rate * blockAlign, 4);
    PutLe(fmt, blockAlign, 2);
    PutLe(fmt, spec.bitsPerSample, 2);
    if (spec.extensible) {
        PutLe(fmt, spec.cbSize, 2);
        PutLe(fmt, spec.validBits.value_or(spec.bitsPerSample), 2);
        // The speaker mask covers mono and stereo only: any count other than 1 gets 0x3.
        PutLe(fmt, spec.channels == 1 ? 0x4u : 0x3u, 4);  // front centre; front left and right
        // {TTTTTTTT-0000-0010-8000-00AA00389B71}, or one of another family.
        PutLe(fmt, spec.formatTag, 4);
        const Bytes tail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), tail.begin(), tail.end());
        if (spec.foreignSubFormat)
            fmt.back() = 0x72;
    }
    // A nonzero fmtSize wins over both defaults and can also cut fields off: 14 drops
    // bitsPerSample.
    fmt.resize(spec.fmtSize != 0 ? spec.fmtSize : spec.extensible ? 40 : 16, 0);
    return fmt;
}

}  // namespace

// Higher bytes are dropped: 0x1234 in 2 bytes gives 34 12. bytes must not exceed 4, as a shift by
// 32 is undefined.
void PutLe(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes Le16Samples(const std::vector<std::int16_t>& samples) {
    Bytes out;
    for (std::int16_t s : samples)
        PutLe(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

Bytes MakeWaveBytes(const WaveSpec& spec) {
    Bytes body = {'W', 'A', 'V', 'E'};
    if (spec.listBytes > 0)
        PutChunk(body, "LIST", Bytes(spec.listBytes, 'i'));
    for (const WaveChunk& c : spec.beforeFmt)
        PutChunk(body, c.id, c.data);
    PutChunk(body, "fmt ", FmtChunk(spec));
    for (const WaveChunk& c : spec.beforeData)
        PutChunk(body, c.id, c.data);
    // The seed depends on rate and size, so equal specs give equal bytes.
    const Bytes data =
        spec.data.empty()
            ? PatternBytes(spec.dataBytes, spec.rate + static_cast<std::uint32_t>(spec.dataBytes))
            : spec.data;
    PutChunk(body, spec.dataId, data, spec.dataSize);
    for (const WaveChunk& c : spec.afterData)
        PutChunk(body, c.id, c.data);
    Bytes wave = {'R', 'I', 'F', 'F'};
    // Counts "WAVE", chunk headers and pad bytes, but not these first 8 bytes: a default spec
    // gives 36 in a 44-byte file.
    PutLe(wave, static_cast<std::uint32_t>(body.size()), 4);
    wave.insert(wave.end(), body.begin(), body.end());
    return wave;
}

}  // namespace tarvo::testing
