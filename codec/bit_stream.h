// The code stream's bit packing: n-bit codes, least significant bit first.
// Code k occupies stream bits k·n .. k·n + n − 1, bit 0 being the lowest bit
// of the first byte. Both sides keep their partial byte between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::voxa {

struct BitWriter {
    std::uint32_t accumulator = 0;
    int count = 0;  // bits held, below 8 between codes

    // Adds one code of `bits` bits; returns the number of whole bytes
    // (0, 1 or 2) stored at out.
    int Put(std::uint32_t code, int bits, std::uint8_t* out) {
        accumulator |= code << count;
        count += bits;
        int written = 0;
        while (count >= 8) {
            out[written++] = static_cast<std::uint8_t>(accumulator);
            accumulator >>= 8;
            count -= 8;
        }
        return written;
    }
};

// Packs a block of codes (each below 2^bits, bits ≤ 16) behind what the
// writer holds; returns the number of bytes stored at out, which needs room
// for count × bits / 8 + 4 bytes. Fewer than 8 bits stay in the writer.
template <typename Code>
std::size_t PackCodes(BitWriter& writer, const Code* codes, std::size_t count, int bits,
                      std::uint8_t* out) {
    std::uint64_t accumulator = writer.accumulator;
    int held = writer.count;
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        accumulator |= std::uint64_t{codes[i]} << held;
        held += bits;
        if (held >= 32) {
            for (int b = 0; b < 4; ++b)
                out[written + static_cast<std::size_t>(b)] =
                    static_cast<std::uint8_t>(accumulator >> (8 * b));
            written += 4;
            accumulator >>= 32;
            held -= 32;
        }
    }
    while (held >= 8) {
        out[written++] = static_cast<std::uint8_t>(accumulator);
        accumulator >>= 8;
        held -= 8;
    }
    writer.accumulator = static_cast<std::uint32_t>(accumulator);
    writer.count = held;
    return written;
}

struct BitReader {
    std::uint32_t accumulator = 0;
    int count = 0;  // unread bits held, below the code width between calls

    void Add(std::uint8_t byte) {
        accumulator |= std::uint32_t{byte} << count;
        count += 8;
    }
    bool Has(int bits) const { return count >= bits; }
    std::uint32_t Take(int bits) {
        const std::uint32_t code = accumulator & ((1u << bits) - 1);
        accumulator >>= bits;
        count -= bits;
        return code;
    }
};

}  // namespace tarvo::voxa
