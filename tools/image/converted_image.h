// The converted image file: one byte of width, one of height, the run count
// (16 bits, high byte first), then runs of at most 251 pixels, each as its
// length and its RGB565 value (high byte first). The runs cover the picture
// row by row from the top as one sequence, so a run may cross a row end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo {

inline constexpr int kMaxRunLength = 251;
inline constexpr std::size_t kConvertedHeadSize = 4;
inline constexpr std::size_t kRunSize = 3;

// Top five bits of red, six of green, five of blue: 0xFF0000 gives 0xF800.
std::uint16_t PackRgb565(std::uint32_t rgb);
// The colour a packed value shows: each channel's dropped low bits are zero.
std::uint32_t ExpandRgb565(std::uint16_t value);

// Run-codes a bitmap whose size passed CheckBitmapSize.
std::vector<std::uint8_t> EncodeConvertedImage(const DecodedBitmap& bitmap);

// Expands a converted image back into its picture (colours as ExpandRgb565
// gives them). Fails, naming path, when the bytes are not a whole converted
// image of the size its head gives.
Expected<DecodedBitmap> DecodeConvertedImage(std::span<const std::uint8_t> bytes,
                                             const std::string& path);

// The converted file of a bitmap: every trailing "b", "m" and "p" removed
// (case-sensitive), then "bin" appended. photo.bmp gives photo.bin, x.BMP
// gives x.BMPbin.
std::string ConvertedFilePathOf(const std::string& bitmapPath);

}  // namespace tarvo
