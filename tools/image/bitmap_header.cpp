#include "tools/image/bitmap_header.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/file_io.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
// The file header and the fields of the information header that are read.
constexpr std::size_t kHeadSize = kFileHeaderSize + 40;

enum : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiAlphaBitfields = 6
};

std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

}  // namespace

Expected<BitmapFileInfo> CheckBitmapFile(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                                         const std::string& path) {
    const Error notBitmap{path +
                          ": not a BMP bitmap file; save the picture as BMP and add it again"};
    if (head.size() < kFileHeaderSize + kCoreHeaderSize || head[0] != 'B' || head[1] != 'M')
        return notBitmap;
    const std::uint32_t infoSize = Le32(head, 14);
    if (infoSize < kCoreHeaderSize || (infoSize > kCoreHeaderSize && infoSize < 16) ||
        head.size() < kFileHeaderSize + std::min<std::uint32_t>(infoSize, 40))
        return notBitmap;

    long long width = 0;
    long long height = 0;
    BitmapFileInfo info;
    if (infoSize == kCoreHeaderSize) {
        width = Le16(head, 18);
        height = Le16(head, 20);
        info.bitsPerPixel = static_cast<int>(Le16(head, 24));
    } else {
        width = static_cast<std::int32_t>(Le32(head, 18));
        height = static_cast<std::int32_t>(Le32(head, 22));
        info.bitsPerPixel = static_cast<int>(Le16(head, 28));
        info.compression = infoSize >= 20 ? Le32(head, 30) : kBiRgb;
    }
    info.topDown = height < 0;
    if (height < 0)
        height = -height;
    if (auto sized = CheckBitmapSize(path, width, height); !sized)
        return sized.error();
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);

    const bool uncompressed = info.compression == kBiRgb || info.compression == kBiBitfields ||
                              info.compression == kBiAlphaBitfields;
    if (uncompressed && info.bitsPerPixel > 0 && info.bitsPerPixel <= 32) {
        const std::uint64_t stride =
            (static_cast<std::uint64_t>(info.width) * info.bitsPerPixel + 31) / 32 * 4;
        const std::uint64_t needed = Le32(head, 10) + stride * info.height;
        if (needed > fileSize)
            return Error{path + ": the bitmap is cut short (it needs " + std::to_string(needed) +
                         " bytes, the file has " + std::to_string(fileSize) + "); save it again"};
    }
    return info;
}

Expected<BitmapFileInfo> ReadBitmapFileInfo(const std::string& path) {
    auto fd = OpenForReading(path);
    if (!fd)
        return fd.error();
    return ReadBitmapFileInfo(fd->get(), path);
}

Expected<BitmapFileInfo> ReadBitmapFileInfo(int fd, const std::string& path) {
    auto size = FileSizeOf(fd, path);
    if (!size)
        return size.error();
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    std::array<std::uint8_t, kHeadSize> head{};
    auto got = ReadFully(fd, head, path);
    if (!got)
        return got.error();
    return CheckBitmapFile(std::span(head).first(*got), *size, path);
}

}  // namespace tarvo
