/*
 * Converts the settings of a download image to its 15-byte header and back, and reads and writes
 * the image files that begin with it. FillDownloadHeader works out the sizes, and MakeHeaderBlock
 * places the encoded fields in a zeroed block that WriteDownloadImage puts before the payload. In
 * the other direction ReadDownloadHeader checks length and mark before decoding, since
 * DecodeDownloadHeader accepts any bytes. No state is kept between calls.
 */
#include "formats/download_header.h"

#include <cinttypes>
#include <cstdio>

#include "platform/file_io.h"

namespace tarvo {

namespace {

// Shifting makes the result independent of the host's byte order and of p's alignment: 0x11223344
// is stored as 44 33 22 11.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Each byte is widened to unsigned first; otherwise it would be promoted to int, and a top byte of
// 0x80 or more would be shifted into the sign bit.
std::uint32_t GetLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The format must contain exactly one 32-bit conversion. The longest line made here has 28
// characters, so the buffer does not cut it.
std::string Format(const char* format, std::uint32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    return line;
}

}  // namespace

EncodedDownloadHeader EncodeDownloadHeader(const DownloadHeader& header) {
    EncodedDownloadHeader bytes{};
    bytes[0] = header.mark;
    bytes[1] = header.port;
    bytes[2] = header.flash_memory;
    // Three single bytes come first, so the 32-bit fields sit at offsets 3, 7 and 11, which a
    // plain copy of the struct would not give.
    PutLe32(&bytes[3], header.start_address);
    PutLe32(&bytes[7], header.file_size);
    PutLe32(&bytes[11], header.packet_count);
    return bytes;
}

DownloadHeader DecodeDownloadHeader(std::span<const std::uint8_t, kDownloadHeaderSize> bytes) {
    DownloadHeader header;
    header.mark = bytes[0];
    header.port = bytes[1];
    header.flash_memory = bytes[2];
    header.start_address = GetLe32(&bytes[3]);
    header.file_size = GetLe32(&bytes[7]);
    header.packet_count = GetLe32(&bytes[11]);
    return header;
}

std::vector<std::uint8_t> MakeHeaderBlock(const DownloadHeader& header) {
    std::vector<std::uint8_t> block(kHeaderBlockSize, 0);
    auto encoded = EncodeDownloadHeader(header);
    std::copy(encoded.begin(), encoded.end(), block.begin());
    return block;
}

std::uint32_t PacketSizeFor(std::uint8_t port) {
    return port == kPortUart ? kUartPacketSize : kUsbPacketSize;
}

DownloadHeader FillDownloadHeader(std::uint64_t payloadLength, std::uint8_t port,
                                  std::uint8_t flashMemory, std::uint32_t startAddress,
                                  PacketPadding padding) {
    const std::uint64_t packet = PacketSizeFor(port);
    // Rounds up: 100 bytes over USB give (100 + 63) / 64 = 2 packets, and an empty payload gives
    // 0. Padding would then store 2 * 64 = 128 bytes instead of 100.
    const std::uint64_t packets = (payloadLength + packet - 1) / packet;
    const std::uint64_t stored =
        padding == PacketPadding::kPadToPackets ? packets * packet : payloadLength;
    DownloadHeader header;
    header.port = port;
    header.flash_memory = flashMemory;
    header.start_address = startAddress;
    header.file_size = static_cast<std::uint32_t>(stored);
    header.packet_count = static_cast<std::uint32_t>(packets);
    return header;
}

std::vector<std::string> DownloadHeaderLogLines(const DownloadHeader& header) {
    const std::string portLine = header.IsUsb() ? "-> port: USB" : "-> port: UART";
    std::string flashLine;
    switch (header.flash_memory) {
        case kFlashEFlash:
            flashLine = "-> flash memory: e-flash";
            break;
        case kFlashSerial:
            flashLine = "-> flash memory: Serial";
            break;
        case kFlashNand:
            flashLine = "-> flash memory: NAND";
            break;
        default:
            flashLine = portLine;
            break;  // the port line stands in for an unknown memory
    }
    // NAND addresses count sectors, so 0x40 is logged as 0x8000.
    const std::uint32_t address =
        header.flash_memory == kFlashNand ? header.start_address * 512u : header.start_address;
    return {portLine, flashLine, Format("-> start address: 0x%08" PRIx32, address),
            Format("-> file size: %" PRIu32, header.file_size),
            Format("-> packet count: %" PRIu32, header.packet_count)};
}

Expected<DownloadHeader> ReadDownloadHeader(const std::string& imagePath) {
    auto fd = OpenForReading(imagePath);
    if (!fd)
        return fd.error();
    std::array<std::uint8_t, kDownloadHeaderSize> bytes{};
    auto got = ReadFully(fd->get(), bytes, imagePath);
    if (!got)
        return got.error();
    // A short file comes back as a smaller count and not as an error, so it is caught here, before
    // the mark is looked at.
    if (*got < kDownloadHeaderSize)
        return Error{imagePath + ": too short for a download header (" + std::to_string(*got) +
                     " of 15 bytes)"};
    if (bytes[0] != kHeaderMark)
        return Error{imagePath + ": not a download image (the first byte is not \"$\")"};
    return DecodeDownloadHeader(bytes);
}

Status WriteDownloadImage(const std::string& imagePath, const DownloadHeader& header,
                          std::span<const std::uint8_t> payload) {
    auto writer = AtomicFileWriter::Create(imagePath);
    if (!writer)
        return writer.error();
    if (auto st = writer->Write(MakeHeaderBlock(header)); !st)
        return st;
    if (auto st = writer->Write(payload); !st)
        return st;
    // Comparing first keeps the unsigned subtraction from wrapping. With 100 bytes of payload and
    // a file_size of 1024, 924 zeros follow.
    if (header.file_size > payload.size()) {
        std::vector<std::uint8_t> zeros(header.file_size - payload.size(), 0);
        if (auto st = writer->Write(zeros); !st)
            return st;
    }
    // Reached only when every write succeeded; the early returns above skip it, so an incomplete
    // image does not appear under imagePath.
    return writer->Commit();
}

}  // namespace tarvo
