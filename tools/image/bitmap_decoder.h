// Our BMP decoder: every form of the file a user may hand in (see
// bitmap_header.h) to the picture as displayed, exactly and the same on
// every run. The image tool's run, tarvo-cli image and the dialog's preview
// all decode through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/expected.h"
#include "tools/image/bitmap_header.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo {

// Fills pixels (info.width * info.height of them, top row first, 0xRRGGBB)
// from data, the file's bytes from info.pixelOffset on. Every pixel is
// written when this succeeds, whatever pixels held before, so a caller's
// buffer never shows through. Errors name path.
Status DecodeBitmapPixels(const BitmapFileInfo& info, std::span<const std::uint8_t> data,
                          std::span<std::uint32_t> pixels, const std::string& path);

// Decodes a whole BMP file held in memory.
Expected<DecodedBitmap> DecodeBitmap(std::span<const std::uint8_t> file, const std::string& path);

// Decodes the BMP file at path (a regular file only: a pipe or device is
// refused without waiting on it). The picture's size is checked before its
// pixels are read. This is the image tool's BitmapDecoder.
Expected<DecodedBitmap> DecodeBitmapFile(const std::string& path);

}  // namespace tarvo
