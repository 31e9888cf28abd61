// Wave files and code streams made by the codec tests themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::voxa::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes Le16Samples(const std::vector<std::int16_t>& samples) {
    Bytes out;
    for (std::int16_t s : samples)
        PutLe(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

struct Chunk {
    std::string id;
    Bytes data;
};

struct WaveSpec {
    std::uint16_t formatTag = 1;  // with `extensible`, the tag its sub-format GUID stands for
    std::uint16_t channels = 1;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t fmtSize = 0;  // 0: 16, or 40 with `extensible`; bytes beyond the header are zero
    // WAVE_FORMAT_EXTENSIBLE: tag 0xFFFE, the sample format in the sub-format GUID.
    bool extensible = false;
    std::uint16_t cbSize = 22;
    std::optional<std::uint16_t> validBits;  // bitsPerSample when unset
    bool foreignSubFormat = false;           // a GUID outside the standard family
    Bytes data;
    std::optional<std::uint32_t> dataSize;  // what the header claims; data.size() if unset
    std::vector<Chunk> beforeFmt, beforeData, afterData;
};

// A chunk with its odd size padded by one byte.
inline void PutChunk(Bytes& out, const std::string& id, const Bytes& data,
                     std::optional<std::uint32_t> size = std::nullopt) {
    out.insert(out.end(), id.begin(), id.end());
    PutLe(out, size.value_or(static_cast<std::uint32_t>(data.size())), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2)
        out.push_back(0);
}

inline Bytes MakeWave(const WaveSpec& spec) {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Chunk& c : spec.beforeFmt)
        PutChunk(body, c.id, c.data);
    Bytes fmt;
    const std::uint16_t blockAlign =
        static_cast<std::uint16_t>(spec.channels * spec.bitsPerSample / 8);
    PutLe(fmt, spec.extensible ? 0xFFFEu : spec.formatTag, 2);
    PutLe(fmt, spec.channels, 2);
    PutLe(fmt, 8000, 4);
    PutLe(fmt, 8000u * blockAlign, 4);
    PutLe(fmt, blockAlign, 2);
    PutLe(fmt, spec.bitsPerSample, 2);
    if (spec.extensible) {
        PutLe(fmt, spec.cbSize, 2);
        PutLe(fmt, spec.validBits.value_or(spec.bitsPerSample), 2);
        PutLe(fmt, spec.channels == 1 ? 0x4u : 0x3u, 4);  // front centre; front left and right
        // {TTTTTTTT-0000-0010-8000-00AA00389B71}, or one of another family.
        PutLe(fmt, spec.formatTag, 4);
        const Bytes tail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), tail.begin(), tail.end());
        if (spec.foreignSubFormat)
            fmt.back() = 0x72;
    }
    fmt.resize(spec.fmtSize != 0 ? spec.fmtSize : spec.extensible ? 40 : 16, 0);
    PutChunk(body, "fmt ", fmt);
    for (const Chunk& c : spec.beforeData)
        PutChunk(body, c.id, c.data);
    PutChunk(body, "data", spec.data, spec.dataSize);
    for (const Chunk& c : spec.afterData)
        PutChunk(body, c.id, c.data);
    Bytes wave = {'R', 'I', 'F', 'F'};
    PutLe(wave, static_cast<std::uint32_t>(body.size()), 4);
    wave.insert(wave.end(), body.begin(), body.end());
    return wave;
}

// n-bit codes packed least significant bit first, padded with zero codes.
inline Bytes PackCodes(const std::vector<std::uint32_t>& codes, int bits) {
    Bytes out;
    std::uint64_t accumulator = 0;
    int count = 0;
    auto put = [&](std::uint32_t code) {
        accumulator |= std::uint64_t{code} << count;
        for (count += bits; count >= 8; count -= 8, accumulator >>= 8)
            out.push_back(static_cast<std::uint8_t>(accumulator));
    };
    for (std::uint32_t c : codes)
        put(c);
    while (count > 0)
        put(0);
    return out;
}

// The first `count` n-bit codes of a stream.
inline std::vector<std::uint8_t> UnpackCodes(const Bytes& stream, int bits, std::size_t count) {
    std::vector<std::uint8_t> codes;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t code = 0;
        for (int b = 0; b < bits; ++b) {
            const std::size_t bit =
                k * static_cast<std::size_t>(bits) + static_cast<std::size_t>(b);
            code |= ((stream[bit / 8] >> (bit % 8)) & 1u) << b;
        }
        codes.push_back(static_cast<std::uint8_t>(code));
    }
    return codes;
}

}  // namespace tarvo::voxa::testing
