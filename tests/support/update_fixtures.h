// Small fixtures shared by the end-to-end tests of the update: a USB image as
// the tools leave it unpadded, and the pid a "device is busy" message names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/download_header.h"
#include "tests/support/scratch_folder.h"

namespace tarvo::testing {

// A USB image of payload pattern bytes for flash, not padded to packets.
inline std::vector<std::uint8_t> UnpaddedUsbImage(std::uint8_t flash, std::size_t payload,
                                                  std::uint32_t seed) {
    const DownloadHeader header =
        FillDownloadHeader(payload, kPortUsb, flash, 0, PacketPadding::kNoPadding);
    auto bytes = MakeHeaderBlock(header);
    auto data = PatternBytes(payload, seed);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The pid that a busy message names ("device is busy: another update is
// running (pid N)"), or 0 when the text holds no such message.
inline pid_t BusyPid(const std::string& text) {
    const std::string lead = "device is busy: another update is running (pid ";
    const auto at = text.find(lead);
    if (at == std::string::npos)
        return 0;
    const auto close = text.find(')', at + lead.size());
    if (close == std::string::npos)
        return 0;
    const std::string digits = text.substr(at + lead.size(), close - at - lead.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stol(digits));
}

}  // namespace tarvo::testing
