// Feeds arbitrary bytes to the download header: decoded from memory and read
// from a file, each header must encode back to its bytes and yield its five
// log lines; the fields, taken as a payload length and settings, must fill a
// header whose packets cover the payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "formats/download_header.h"
#include "fuzz/fuzz_scratch.h"
#include "link/usb_download_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    const std::string path = tarvo::fuzz::WriteScratchFile("image.hdr", bytes);
    auto read = tarvo::ReadDownloadHeader(path);
    if (size < tarvo::kDownloadHeaderSize || data[0] != tarvo::kHeaderMark) {
        if (read)
            std::abort();
        return 0;
    }
    if (!read)
        std::abort();

    const auto head = bytes.first<tarvo::kDownloadHeaderSize>();
    const tarvo::DownloadHeader header = tarvo::DecodeDownloadHeader(head);
    if (!(header == *read))
        std::abort();
    const tarvo::EncodedDownloadHeader encoded = tarvo::EncodeDownloadHeader(header);
    if (!std::equal(encoded.begin(), encoded.end(), head.begin()))
        std::abort();
    if (tarvo::DownloadHeaderLogLines(header).size() != 5)
        std::abort();
    (void)tarvo::UsbPacketLine(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

    for (auto padding : {tarvo::PacketPadding::kPadToPackets, tarvo::PacketPadding::kNoPadding}) {
        const tarvo::DownloadHeader filled = tarvo::FillDownloadHeader(
            header.file_size, header.port, header.flash_memory, header.start_address, padding);
        const std::uint64_t packet = tarvo::PacketSizeFor(header.port);
        if (filled.start_address != header.start_address || filled.port != header.port ||
            filled.flash_memory != header.flash_memory)
            std::abort();
        // Callers refuse payloads whose padded length does not fit the
        // header's 32-bit size; below that the sizes are exact.
        const std::uint64_t packets = (std::uint64_t{header.file_size} + packet - 1) / packet;
        if (packets * packet > UINT32_MAX)
            continue;
        const std::uint64_t stored =
            padding == tarvo::PacketPadding::kPadToPackets ? packets * packet : header.file_size;
        if (filled.packet_count != packets || filled.file_size != stored)
            std::abort();
    }
    return 0;
}
