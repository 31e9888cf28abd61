// Code streams made and read by the codec tests themselves (the waves come
// from tests/support/wave_builder.h).
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::voxa::testing {

using Bytes = std::vector<std::uint8_t>;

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
