// The headers of a BMP file, read before its pixels are decoded: the picture's
// size is checked against what a converted image can store, and a file cut
// short is refused instead of being decoded with missing rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/expected.h"

namespace tarvo {

struct BitmapFileInfo {
    int width = 0;
    int height = 0;        // as displayed, always positive
    bool topDown = false;  // rows stored top row first (negative height field)
    int bitsPerPixel = 0;
    std::uint32_t compression = 0;
};

// Checks the 14-byte file header and the information header (the 12-byte core
// form or the 40-byte form and its larger successors) at the start of a file
// of fileSize bytes. Errors name path.
Expected<BitmapFileInfo> CheckBitmapFile(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                                         const std::string& path);

// Reads the headers at the start of the file and checks them (a regular
// file only: a pipe or device is refused without waiting on it).
Expected<BitmapFileInfo> ReadBitmapFileInfo(const std::string& path);
// The same for a file already open (OpenForReading), read from its start.
Expected<BitmapFileInfo> ReadBitmapFileInfo(int fd, const std::string& path);

}  // namespace tarvo
