// The headers of a BMP file, read and checked before its pixels are decoded:
// the file header, the information header in each of its forms (the 12-byte
// core form, the 16 to 64-byte second OS/2 form, the 40, 52, 56, 108 and
// 124-byte Windows forms), the colour masks and the colour table. The
// picture's size is checked against what a converted image can store, and a
// file cut short is refused instead of being decoded with missing rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "tools/image/bitmap_bitfields.h"

namespace tarvo {

// How the pixel data is stored.
enum class BitmapStorage {
    kIndexed,  // 1, 4 or 8-bit colour table indices, rows padded to 4 bytes
    kRle8,     // run-length coded 8-bit indices
    kRle4,     // run-length coded 4-bit indices
    kFields,   // 16, 24 or 32-bit pixels split by PixelFields, rows padded to 4 bytes
};

// Enough of the file's start for CheckBitmapFile: every header form, its
// masks and a colour table of 256 entries.
inline constexpr std::size_t kBitmapHeadSize = 14 + 124 + 256 * 4;

struct BitmapFileInfo {
    int width = 0;
    int height = 0;        // as displayed, always positive
    bool topDown = false;  // rows stored top row first (negative height field)
    int bitsPerPixel = 0;
    std::uint32_t compression = 0;  // as the header gives it
    BitmapStorage storage = BitmapStorage::kIndexed;
    std::uint32_t pixelOffset = 0;       // where the pixel data starts in the file
    std::vector<std::uint32_t> palette;  // 0xRRGGBB; indexed and RLE pictures only
    PixelFields fields;                  // kFields only

    // Bytes of one stored row of an uncompressed picture (a multiple of 4).
    std::uint64_t Stride() const {
        return (static_cast<std::uint64_t>(width) * static_cast<unsigned>(bitsPerPixel) + 31) / 32 *
               4;
    }
};

// Checks the headers at the start of a file of fileSize bytes; head holds
// the file's first min(fileSize, kBitmapHeadSize) bytes (or all of it).
// Refuses, naming path: a file that is not a BMP, one cut inside its headers
// or colour table ("the header is cut short"), a picture with a side of 0 or
// above 255, what the tool does not convert (JPEG or PNG inside a BMP,
// Huffman or RLE24 coding, bit depths other than 1, 4, 8, 16, 24 and 32,
// bad colour masks), and an uncompressed picture whose file is shorter than
// its rows need.
Expected<BitmapFileInfo> CheckBitmapFile(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                                         const std::string& path);

// Reads the headers at the start of the file and checks them (a regular
// file only: a pipe or device is refused without waiting on it).
Expected<BitmapFileInfo> ReadBitmapFileInfo(const std::string& path);
// The same for a file already open (OpenForReading), read from its start.
Expected<BitmapFileInfo> ReadBitmapFileInfo(int fd, const std::string& path);

}  // namespace tarvo
