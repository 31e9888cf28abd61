// The download image header: the first 15 bytes of the 1024-byte header block
// that starts every image sent to the device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace tarvo {

inline constexpr std::size_t kDownloadHeaderSize = 15;
inline constexpr std::size_t kHeaderBlockSize = 1024;
inline constexpr std::uint8_t kHeaderMark = '$';
inline constexpr std::uint32_t kUartPacketSize = 1024;
inline constexpr std::uint32_t kUsbPacketSize = 64;

// `port`: writers store 0 or 1; readers take every nonzero value as USB.
enum LinkPort : std::uint8_t { kPortUart = 0, kPortUsb = 1 };
// `flash_memory`.
enum FlashMemory : std::uint8_t { kFlashEFlash = 1, kFlashSerial = 2, kFlashNand = 3 };

struct DownloadHeader {
    std::uint8_t mark = kHeaderMark;
    std::uint8_t port = kPortUsb;
    std::uint8_t flash_memory = kFlashEFlash;
    std::uint32_t start_address = 0;  // NAND: in 512-byte sectors
    std::uint32_t file_size = 0;      // payload length after the header block
    std::uint32_t packet_count = 0;

    bool IsUsb() const { return port != kPortUart; }
    bool operator==(const DownloadHeader&) const = default;
};

using EncodedDownloadHeader = std::array<std::uint8_t, kDownloadHeaderSize>;

// Little-endian, unaligned, no padding.
EncodedDownloadHeader EncodeDownloadHeader(const DownloadHeader& header);
DownloadHeader DecodeDownloadHeader(std::span<const std::uint8_t, kDownloadHeaderSize> bytes);

// The 1024-byte header block: the encoded header, then zeros.
std::vector<std::uint8_t> MakeHeaderBlock(const DownloadHeader& header);

// 1024 for UART, 64 for USB (any nonzero port).
std::uint32_t PacketSizeFor(std::uint8_t port);

// Whether the payload is padded to whole packets. The image and voice data
// tools leave a USB image for NAND flash unpadded; every other image is padded.
enum class PacketPadding { kPadToPackets, kNoPadding };

// Fills the header for a payload of payloadLength bytes: file_size is the
// padded length (or payloadLength without padding), packet_count the packets
// it fills, rounded up. startAddress is stored as given.
DownloadHeader FillDownloadHeader(std::uint64_t payloadLength, std::uint8_t port,
                                  std::uint8_t flashMemory, std::uint32_t startAddress,
                                  PacketPadding padding = PacketPadding::kPadToPackets);

// The five lines the update logs for a header, in order: port, flash memory,
// start address (× 512 for NAND), file size, packet count.
std::vector<std::string> DownloadHeaderLogLines(const DownloadHeader& header);

// Reads the first 15 bytes of an image file. Fails on a file that cannot be
// read, that is shorter than 15 bytes, or whose first byte is not "$".
Expected<DownloadHeader> ReadDownloadHeader(const std::string& imagePath);

// Writes an image: the header block, the payload, then zeros up to file_size
// (no zeros when file_size does not exceed the payload). Nothing is left under
// imagePath when writing fails.
Status WriteDownloadImage(const std::string& imagePath, const DownloadHeader& header,
                          std::span<const std::uint8_t> payload);

}  // namespace tarvo
