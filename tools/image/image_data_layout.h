// Where the images of an image data file go in the device's flash, the image
// table that lists them and the download header of the file.
//
// Image data file: the 1024-byte header block, the image table (count, then
// each image's 24-bit start address, then a zero byte), the converted images
// back to back, then zeros to the link's packet size (none for USB with NAND).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/download_header.h"
#include "platform/expected.h"

namespace tarvo {

inline constexpr std::size_t kMaxImageCount = 65535;  // the table's count has 16 bits
inline constexpr std::uint32_t kMaxTableAddress = 0xFFFFFF;
inline constexpr std::uint32_t kNandSectorSize = 512;

struct ImageDataOptions {
    std::uint32_t address = 0;  // flash start address in bytes
    bool nand = false;          // NAND flash (512-byte units) instead of Serial flash
    bool uart = false;          // made for the UART link instead of USB
};

struct ImageDataLayout {
    // Start of each image: Serial in bytes, NAND in 512-byte units.
    std::vector<std::uint32_t> startAddresses;
    std::vector<std::uint8_t> table;  // 3N + 3 bytes
    DownloadHeader header;
};

inline std::size_t ImageTableSize(std::size_t imageCount) {
    return 3 * imageCount + 3;
}

// Assigns start addresses to converted images of the given sizes.
//
// Serial: the first image follows the table (address + 3N + 3) and each next
// one follows the previous one. NAND: the first image starts in the 512-byte
// unit that holds the end of the table and each image takes whole units.
// file_size is the span from the address to the end of the last image (NAND:
// of its last unit), rounded up to 1024 for UART, to 64 for USB with Serial
// flash, and not rounded for USB with NAND flash.
//
// Fails on more than 65535 images, on a start address that does not fit the
// table's 24 bits, and on a span that does not fit file_size.
Expected<ImageDataLayout> LayOutImageData(const ImageDataOptions& options,
                                          std::span<const std::uint64_t> convertedSizes);

// The zero bytes that follow the converted images: the bytes after the header
// block are brought to a multiple of 1024 for UART and of 64 for USB with
// Serial flash; USB with NAND flash is not padded.
std::uint64_t ImageDataPaddingFor(std::uint64_t bytesAfterHeader, const ImageDataOptions& options);

}  // namespace tarvo
