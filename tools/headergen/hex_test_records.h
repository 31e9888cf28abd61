// Intel HEX text for tests, written from bytes by the tests themselves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvo::testing {

// One record line (without line end): ":" count, address, type, data, checksum.
inline std::string HexRecord(std::uint8_t type, std::uint16_t address,
                             const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line;
}

// Data records of up to 16 bytes for data placed at absolute address start
// (below 64 KiB), then the end-of-file record; each line ends with "\r\n".
inline std::string HexFileOf(const std::vector<std::uint8_t>& data, std::uint16_t start = 0) {
    std::string text;
    for (std::size_t at = 0; at < data.size(); at += 16) {
        std::size_t n = std::min<std::size_t>(16, data.size() - at);
        text += HexRecord(0x00, static_cast<std::uint16_t>(start + at),
                          {data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(at + n)}) +
                "\r\n";
    }
    return text + ":00000001FF\r\n";
}

}  // namespace tarvo::testing
