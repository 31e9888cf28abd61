/*
 * Decodes a received header to tell how much payload to expect, what is inconsistent and how to
 * describe it in one line. The functions that decode it test its size first, because the
 * fixed-size span they take needs at least kDownloadHeaderSize bytes. HeaderProblems,
 * PayloadProblem and AllowedPayload supply the rules for fields and payload; the length of the
 * header transfer is checked here.
 */
#include "sim/download_check.h"

#include <cstdio>

#include "formats/download_header.h"

namespace tarvo::sim {

const char* LinkName(DownloadLink link) {
    return link == DownloadLink::kUsb ? "usb" : "serial";
}

PayloadExtent PayloadExtentOf(std::span<const std::uint8_t> header, DownloadLink link) {
    // A short header states no usable length, so the payload is fixed at 0 bytes.
    if (header.size() < kDownloadHeaderSize)
        return {true, 0, 0};
    DownloadHeader h = DecodeDownloadHeader(header.first<kDownloadHeaderSize>());
    // Here bytes is just the size the header states; limit is what bounds the payload.
    if (link == DownloadLink::kUsb && h.flash_memory == kFlashNand)
        return {false, h.file_size, AllowedPayload(h, link).most};
    return {true, h.file_size, h.file_size};
}

std::vector<std::string> CheckDownload(std::span<const std::uint8_t> header, DownloadLink link,
                                       std::uint64_t payloadBytes) {
    std::vector<std::string> problems;
    if (header.size() < kDownloadHeaderSize) {
        problems.push_back("header has " + std::to_string(header.size()) + " bytes");
        return problems;
    }
    // Over USB the header is a transfer of its own, while the serial line delivers it within a
    // longer block, so extra bytes count as a problem only for USB.
    if (link == DownloadLink::kUsb && header.size() != 20)
        problems.push_back("header transfer has " + std::to_string(header.size()) +
                           " bytes, expected 20");
    DownloadHeader h = DecodeDownloadHeader(header.first<kDownloadHeaderSize>());
    for (std::string& problem : HeaderProblems(h, link))
        problems.push_back(std::move(problem));
    if (std::string problem = PayloadProblem(h, link, payloadBytes); !problem.empty())
        problems.push_back(std::move(problem));
    return problems;
}

std::string DescribeHeader(std::span<const std::uint8_t> header) {
    if (header.size() < kDownloadHeaderSize)
        return "header=short(" + std::to_string(header.size()) + ")";
    DownloadHeader h = DecodeDownloadHeader(header.first<kDownloadHeaderSize>());
    char text[160];
    char mark[8];
    // 0x21 to 0x7E are the visible ASCII characters. Others are shown in hex, a space as 0x20, so
    // the mark cannot break up the space-separated fields.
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
    // The separator is left out while text is still empty, so none leads the result.
    for (const auto& problem : problems)
        text += (text.empty() ? "" : "; ") + problem;
    return text;
}

}  // namespace tarvo::sim
