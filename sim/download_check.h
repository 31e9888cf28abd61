// What the simulated device checks about a received image before it records
// it: the header's fields against each other and against the bytes that
// followed (the rule the host also checks its image files by,
// formats/download_image_check.h), the header transfer itself, and how the
// download ended.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/download_image_check.h"

namespace tarvo::sim {

using tarvo::DownloadLink;

const char* LinkName(DownloadLink link);

// How many payload bytes may follow a header, which the USB side uses to see
// the end of the payload.
struct PayloadExtent {
    // The payload ends after exactly `bytes` bytes.
    bool fixed = true;
    std::uint64_t bytes = 0;
    // Upper bound when the end is not fixed.
    std::uint64_t limit = 0;
};

// The header's file_size says how many bytes follow, except for a NAND image
// sent over USB: the image and voice data tools leave those unpadded and count
// file_size in whole 512-byte sectors, so the bytes that follow can differ
// from it by up to a sector. Such a payload ends when the host closes its pipe.
PayloadExtent PayloadExtentOf(std::span<const std::uint8_t> header, DownloadLink link);

// The problems found in a received image; empty when it is consistent.
// header: the header bytes as received (20 over USB, the first block over the
// serial line); payloadBytes: how many bytes followed it.
std::vector<std::string> CheckDownload(std::span<const std::uint8_t> header, DownloadLink link,
                                       std::uint64_t payloadBytes);

// The problems as one verdict text, separated by "; ".
std::string JoinProblems(const std::vector<std::string>& problems);

// The flash.log fields describing a header: "mark=$ port=1 flash=2
// start=0x00000000 file_size=4096 packet_count=64", or "header=short(7)".
std::string DescribeHeader(std::span<const std::uint8_t> header);

}  // namespace tarvo::sim
