// Small fixtures shared by the end-to-end tests of the update: USB images
// (padded to packets, or as the tools leave them unpadded), what the device
// records of one, and the pid a "device is busy" message names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/download_header.h"
#include "link/usb_download_session.h"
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

// A USB image for serial flash at 0x40: the header block, then payload
// pattern bytes padded to whole packets.
inline std::vector<std::uint8_t> PaddedUsbImage(std::size_t payload, std::uint32_t seed) {
    const DownloadHeader header = FillDownloadHeader(payload, kPortUsb, kFlashSerial, 0x40);
    auto bytes = MakeHeaderBlock(header);
    auto data = PatternBytes(header.file_size, seed);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// What the device records of a USB image: the header bytes the session
// sends, then the payload.
inline std::vector<std::uint8_t> RecordedUsbImage(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> recorded(image.begin(), image.begin() + kUsbHeaderWriteSize);
    recorded.insert(recorded.end(), image.begin() + kHeaderBlockSize, image.end());
    return recorded;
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
