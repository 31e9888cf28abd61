// A bitmap as the image tool sees it: the picture as displayed, top row
// first, each pixel 0xRRGGBB. The run decodes files through a BitmapDecoder:
// our own (DecodeBitmapFile, bitmap_decoder.h), or a stand-in in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace tarvo {

// Width and height are stored in one byte each in a converted image.
inline constexpr int kMaxImageSide = 255;

struct DecodedBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height, row by row from the top, 0xRRGGBB

    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Decodes the bitmap file at path; the error names the file and says what is wrong.
using BitmapDecoder = std::function<Expected<DecodedBitmap>(const std::string& path)>;

// Refuses a size a converted image cannot store (0, or above 255 on a side).
Status CheckBitmapSize(const std::string& path, long long width, long long height);

}  // namespace tarvo
