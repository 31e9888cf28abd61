/*
 * Judges a download image from its decoded header, the link and a byte count, without reading the
 * payload itself. Both payload checks take their limits from AllowedPayload: PayloadProblem words
 * a failure for the bytes that followed a header, CheckDownloadImage for a whole file whose size
 * includes the header block. CheckDownloadImage also puts the findings of HeaderProblems first and
 * joins everything into one error.
 */
#include "formats/download_image_check.h"

namespace tarvo {

namespace {

constexpr std::uint64_t kNandSector = 512;

// unit must not be zero. An exact multiple stays as it is: with unit 64, both 1535 and 1536 give
// 1536.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

std::uint64_t PacketSizeOf(DownloadLink link) {
    return link == DownloadLink::kUsb ? kUsbPacketSize : kUartPacketSize;
}

bool IsNand(const DownloadHeader& header) {
    return header.flash_memory == kFlashNand;
}

std::string JoinedWithSemicolons(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "" : "; ") + text;
    return joined;
}

}  // namespace

DownloadLink LinkOf(const DownloadHeader& header) {
    return header.IsUsb() ? DownloadLink::kUsb : DownloadLink::kSerial;
}

PayloadRange AllowedPayload(const DownloadHeader& header, DownloadLink link) {
    if (!IsNand(header))
        return {header.file_size, header.file_size};
    // With file_size 0 an empty payload passes, but the upper end is still 512 over USB, since 0 +
    // 511 rounds up to 512. Widening before the addition keeps a file_size near the 32-bit limit
    // from wrapping.
    return {header.file_size > 0 ? 1u : 0u,
            RoundUp(std::uint64_t{header.file_size} + kNandSector - 1, PacketSizeOf(link))};
}

std::vector<std::string> HeaderProblems(const DownloadHeader& header, DownloadLink link) {
    std::vector<std::string> problems;
    if (header.mark != kHeaderMark)
        problems.push_back("header does not start with $");
    if (link == DownloadLink::kUsb && !header.IsUsb())
        problems.push_back("port byte names UART");
    if (link == DownloadLink::kSerial && header.IsUsb())
        problems.push_back("port byte names USB");
    if (header.flash_memory < kFlashEFlash || header.flash_memory > kFlashNand)
        problems.push_back("unknown flash memory " + std::to_string(header.flash_memory));

    const std::uint64_t packetSize = PacketSizeOf(link);
    // Only NAND over USB escapes the whole-packet rule; NAND over serial must still fill its
    // packets.
    const bool unpadded = link == DownloadLink::kUsb && IsNand(header);
    if (!unpadded && header.file_size % packetSize != 0)
        problems.push_back("file_size " + std::to_string(header.file_size) +
                           " is not a whole number of " + std::to_string(packetSize) +
                           "-byte packets");
    // Applies to unpadded images too, where a partial last packet counts as one: 4000 bytes in
    // 64-byte packets need 63.
    const std::uint64_t packets = (std::uint64_t{header.file_size} + packetSize - 1) / packetSize;
    if (header.packet_count != packets)
        problems.push_back("packet_count " + std::to_string(header.packet_count) +
                           ", file_size needs " + std::to_string(packets));
    return problems;
}

std::string PayloadProblem(const DownloadHeader& header, DownloadLink link,
                           std::uint64_t payloadBytes) {
    const PayloadRange allowed = AllowedPayload(header, link);
    if (payloadBytes >= allowed.least && payloadBytes <= allowed.most)
        return {};
    if (!IsNand(header))
        return "payload has " + std::to_string(payloadBytes) + " bytes, file_size says " +
               std::to_string(header.file_size);
    // For NAND, least is 0 or 1, so a payload below it is always empty.
    if (payloadBytes < allowed.least)
        return "no payload, file_size says " + std::to_string(header.file_size);
    return "payload has " + std::to_string(payloadBytes) + " bytes, more than file_size " +
           std::to_string(header.file_size) + " allows";
}

Status CheckDownloadImage(const DownloadHeader& header, DownloadLink link, std::uint64_t fileBytes,
                          const std::string& imageName) {
    std::vector<std::string> problems = HeaderProblems(header, link);
    // Must be tested before the subtraction below, which is unsigned and would turn a shorter file
    // into a huge payload length.
    if (fileBytes < kHeaderBlockSize) {
        problems.push_back("it has " + std::to_string(fileBytes) +
                           " bytes, less than its 1024-byte header block");
    } else {
        const std::uint64_t payload = fileBytes - kHeaderBlockSize;
        const PayloadRange allowed = AllowedPayload(header, link);
        if (payload < allowed.least || payload > allowed.most) {
            std::string says = "its header says " + std::to_string(header.file_size);
            // Equal ends mean one exact length, which the header's figure already gives; for a
            // range, the limit that was broken has to be spelled out.
            if (allowed.least != allowed.most)
                says += payload < allowed.least
                            ? " (a NAND image holds at least 1)"
                            : " (a NAND image holds at most " + std::to_string(allowed.most) + ")";
            problems.push_back("it holds " + std::to_string(payload) + " payload bytes, " + says);
        }
    }
    if (problems.empty())
        return {};
    return Error{imageName + " is damaged: " + JoinedWithSemicolons(problems)};
}

}  // namespace tarvo
