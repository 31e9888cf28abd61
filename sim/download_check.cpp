#include "sim/download_check.h"

#include <cstdio>

#include "link/download_header.h"

namespace tarvo::sim {
namespace {

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

constexpr std::uint64_t kNandSector = 512;

}  // namespace

const char* LinkName(DownloadLink link) {
    return link == DownloadLink::kUsb ? "usb" : "serial";
}

PayloadExtent PayloadExtentOf(std::span<const std::uint8_t> header, DownloadLink link) {
    if (header.size() < kDownloadHeaderSize)
        return {true, 0, 0};
    DownloadHeader h = DecodeDownloadHeader(header.first<kDownloadHeaderSize>());
    if (link == DownloadLink::kUsb && h.flash_memory == kFlashNand) {
        std::uint64_t limit = RoundUp(std::uint64_t{h.file_size} + kNandSector - 1, kUsbPacketSize);
        return {false, h.file_size, limit};
    }
    return {true, h.file_size, h.file_size};
}

std::vector<std::string> CheckDownload(std::span<const std::uint8_t> header, DownloadLink link,
                                       std::uint64_t payloadBytes) {
    std::vector<std::string> problems;
    if (header.size() < kDownloadHeaderSize) {
        problems.push_back("header has " + std::to_string(header.size()) + " bytes");
        return problems;
    }
    if (link == DownloadLink::kUsb && header.size() != 20)
        problems.push_back("header transfer has " + std::to_string(header.size()) +
                           " bytes, expected 20");
    DownloadHeader h = DecodeDownloadHeader(header.first<kDownloadHeaderSize>());
    if (h.mark != kHeaderMark)
        problems.push_back("header does not start with $");
    if (link == DownloadLink::kUsb && !h.IsUsb())
        problems.push_back("port byte names UART");
    if (link == DownloadLink::kSerial && h.IsUsb())
        problems.push_back("port byte names USB");
    if (h.flash_memory < kFlashEFlash || h.flash_memory > kFlashNand)
        problems.push_back("unknown flash memory " + std::to_string(h.flash_memory));

    const std::uint64_t packetSize = link == DownloadLink::kUsb ? kUsbPacketSize : kUartPacketSize;
    const bool unpadded = link == DownloadLink::kUsb && h.flash_memory == kFlashNand;
    if (!unpadded && h.file_size % packetSize != 0)
        problems.push_back("file_size " + std::to_string(h.file_size) +
                           " is not a whole number of " + std::to_string(packetSize) +
                           "-byte packets");
    const std::uint64_t packets = (std::uint64_t{h.file_size} + packetSize - 1) / packetSize;
    if (h.packet_count != packets)
        problems.push_back("packet_count " + std::to_string(h.packet_count) + ", file_size needs " +
                           std::to_string(packets));

    if (h.flash_memory == kFlashNand) {
        // NAND images count file_size in sectors; the bytes may differ by up to
        // a sector, rounded to the link's packets.
        std::uint64_t limit = RoundUp(std::uint64_t{h.file_size} + kNandSector - 1, packetSize);
        if (payloadBytes == 0 && h.file_size > 0)
            problems.push_back("no payload, file_size says " + std::to_string(h.file_size));
        else if (payloadBytes > limit)
            problems.push_back("payload has " + std::to_string(payloadBytes) +
                               " bytes, more than file_size " + std::to_string(h.file_size) +
                               " allows");
    } else if (payloadBytes != h.file_size) {
        problems.push_back("payload has " + std::to_string(payloadBytes) +
                           " bytes, file_size says " + std::to_string(h.file_size));
    }
    return problems;
}

std::string DescribeHeader(std::span<const std::uint8_t> header) {
    if (header.size() < kDownloadHeaderSize)
        return "header=short(" + std::to_string(header.size()) + ")";
    DownloadHeader h = DecodeDownloadHeader(header.first<kDownloadHeaderSize>());
    char text[160];
    char mark[8];
    if (h.mark >= 0x21 && h.mark < 0x7F)
        std::snprintf(mark, sizeof mark, "%c", h.mark);
    else
        std::snprintf(mark, sizeof mark, "0x%02x", h.mark);
    std::snprintf(text, sizeof text,
                  "mark=%s port=%u flash=%u start=0x%08x file_size=%u packet_count=%u", mark,
                  unsigned{h.port}, unsigned{h.flash_memory}, h.start_address, h.file_size,
                  h.packet_count);
    return text;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string text;
    for (const auto& problem : problems)
        text += (text.empty() ? "" : "; ") + problem;
    return text;
}

}  // namespace tarvo::sim
