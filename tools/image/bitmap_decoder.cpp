#include "tools/image/bitmap_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/file_io.h"
#include "tools/image/bitmap_rle.h"
#include "tools/image/bitmap_rows.h"

namespace tarvo {

namespace {

// RLE data read from a file at most: a picture of 255 x 255 pixels needs
// about 130 KiB even when every pixel is a run of its own, and anything after
// the end-of-bitmap mark (a colour profile) is never read.
constexpr std::uint64_t kMaxRleDataSize = 4u << 20;

// How many bytes of pixel data decoding may read, from the pixel offset on.
std::uint64_t PixelDataSize(const BitmapFileInfo& info, std::uint64_t fileSize) {
    const std::uint64_t after = fileSize - std::min<std::uint64_t>(fileSize, info.pixelOffset);
    if (info.storage == BitmapStorage::kRle8 || info.storage == BitmapStorage::kRle4)
        return std::min(after, kMaxRleDataSize);
    return std::min(after, info.Stride() * static_cast<unsigned>(info.height));
}

}  // namespace

Status DecodeBitmapPixels(const BitmapFileInfo& info, std::span<const std::uint8_t> data,
                          std::span<std::uint32_t> pixels, const std::string& path) {
    if (info.storage == BitmapStorage::kRle8 || info.storage == BitmapStorage::kRle4)
        return ExpandBitmapRle(info, data, pixels, path);
    return DecodeBitmapRows(info, data, pixels, path);
}

Expected<DecodedBitmap> DecodeBitmap(std::span<const std::uint8_t> file, const std::string& path) {
    auto info =
        CheckBitmapFile(file.first(std::min(file.size(), kBitmapHeadSize)), file.size(), path);
    if (!info)
        return info.error();
    DecodedBitmap bitmap{info->width, info->height, {}};
    bitmap.pixels.resize(static_cast<std::size_t>(info->width) *
                         static_cast<std::size_t>(info->height));
    const std::size_t offset = std::min<std::size_t>(file.size(), info->pixelOffset);
    const auto data =
        file.subspan(offset, static_cast<std::size_t>(PixelDataSize(*info, file.size())));
    if (auto decoded = DecodeBitmapPixels(*info, data, bitmap.pixels, path); !decoded)
        return decoded.error();
    return bitmap;
}

Expected<DecodedBitmap> DecodeBitmapFile(const std::string& path) {
    auto fd = OpenForReading(path);
    if (!fd)
        return fd.error();
    auto size = FileSizeOf(fd->get(), path);
    if (!size)
        return size.error();
    // The headers first: a picture too large to store is refused before its
    // pixels are read, and every read below is bounded by the checked size.
    auto info = ReadBitmapFileInfo(fd->get(), path);
    if (!info)
        return info.error();
    std::vector<std::uint8_t> data(PixelDataSize(*info, *size));
    if (::lseek(fd->get(), static_cast<off_t>(info->pixelOffset), SEEK_SET) < 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    auto got = ReadFully(fd->get(), data, path);
    if (!got)
        return got.error();
    DecodedBitmap bitmap{info->width, info->height, {}};
    bitmap.pixels.resize(static_cast<std::size_t>(info->width) *
                         static_cast<std::size_t>(info->height));
    // A file that shrank since its size was taken decodes as cut short.
    if (auto decoded = DecodeBitmapPixels(*info, std::span(data).first(*got), bitmap.pixels, path);
        !decoded)
        return decoded.error();
    return bitmap;
}

}  // namespace tarvo
