// How fast the header tool reads a HEX file that fills its whole 128 KiB
// buffer (about 370 KB of text in 16-byte records).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "tools/headergen/intel_hex.h"

namespace {

// Builds 4 segments of 2048 records with 16 bytes each, 131072 bytes in all, with valid checksums
// throughout.
std::string FullBufferHex() {
    std::string text;
    char line[64];
    for (std::uint32_t segment = 0; segment < 4; ++segment) {
        // Linear base records count in 32 KiB units here.
        const unsigned sum = 2 + 4 + segment;
        // The checksum brings the record's byte sum to 0 modulo 256: for segment 1 the sum is 7
        // and the checksum F9. The outer modulo turns 256 into 00, keeping it at two digits.
        std::snprintf(line, sizeof line, ":02000004%04X%02X\r\n", segment, (256 - sum % 256) % 256);
        text += line;
        for (std::uint32_t address = 0; address < 0x8000; address += 16) {
            std::snprintf(line, sizeof line, ":10%04X00", address);
            text += line;
            unsigned check = 16 + (address >> 8) + (address & 0xFF);
            for (std::uint32_t i = 0; i < 16; ++i) {
                // The shift of 7 per segment makes the segments differ from one another.
                const unsigned byte = (address + i + segment * 7) & 0xFF;
                std::snprintf(line, sizeof line, "%02X", byte);
                text += line;
                check += byte;
            }
            std::snprintf(line, sizeof line, "%02X\r\n", (256 - check % 256) % 256);
            text += line;
        }
    }
    return text + ":00000001FF\r\n";
}

void BM_ParseFullBufferHex(benchmark::State& state) {
    const std::string text = FullBufferHex();
    for (auto _ : state) {
        tarvo::HexParseResult parsed = tarvo::ParseIntelHex(text);
        // Checking the end address too catches text that parses without a fault but doesn't fill
        // the buffer.
        if (parsed.fault || parsed.image.end != tarvo::kHexBufferSize)
            state.SkipWithError("the benchmark's HEX text did not parse");
        benchmark::DoNotOptimize(parsed.image.memory.data());
    }
    // Throughput counts HEX text read, not bytes decoded.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFullBufferHex);

}  // namespace

BENCHMARK_MAIN();
