/*
 * Turns the first bytes of a BMP file into a BitmapFileInfo or an error. ReadBitmapFileInfo reads
 * those bytes and passes them with the file's size to CheckBitmapFile, where the information
 * header's size gives its form, the form tells which fields exist, and compression and depth tell
 * how pixels are stored. The order of the checks matters: lengths are checked before bytes are
 * read, and picture size and storage before they enter any arithmetic. The decoder then works from
 * the returned info and the bytes from pixelOffset on.
 */
#include "tools/image/bitmap_header.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// Where the masks of the 52-byte and larger Windows headers lie, and where
// the masks of a 40-byte header follow it.
constexpr std::size_t kMasksAt = kFileHeaderSize + 40;

// Values of the header's compression field. The same number can mean another coding in an OS/2
// header, so CheckStorage looks at the form as well.
enum : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,  // Huffman 1D in the OS/2 header
    kBiJpeg = 4,       // RLE24 in the OS/2 header
    kBiPng = 5,
    kBiAlphaBitfields = 6,
    kBiCmyk = 11,
    kBiCmykRle8 = 12,
    kBiCmykRle4 = 13,
};

// The forms of the information header, told by its size.
enum class HeaderForm {
    kCore,     // 12 bytes: 16-bit sizes, 3-byte colour table entries
    kOs2,      // 16 to 64 bytes (other than 40, 52 and 56)
    kWindows,  // 40, 52, 56, 108 or 124 bytes
    kUnknown,
};

// The exact Windows sizes must be tested before the OS/2 range, because 40, 52 and 56 lie inside
// it: 52 is a Windows header, 48 an OS/2 one.
HeaderForm FormOf(std::uint32_t infoSize) {
    if (infoSize == kCoreHeaderSize)
        return HeaderForm::kCore;
    if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124)
        return HeaderForm::kWindows;
    if (infoSize >= 16 && infoSize <= 64)
        return HeaderForm::kOs2;
    return HeaderForm::kUnknown;
}

// Reads two bytes, lowest first: 36 04 gives 0x0436. Nothing is checked here, so the caller must
// know that at + 1 lies inside b; Le32 likewise needs at + 3.
std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

std::string Unconvertible(const std::string& path, const std::string& what) {
    return path + ": " + what +
           ", which the image tool does not convert; save the picture as an uncompressed or RLE "
           "BMP and add it again";
}

// Refuses what the tool does not decode: names the coding or the depth.
Status CheckStorage(const BitmapFileInfo& info, HeaderForm form, const std::string& path) {
    const int bits = info.bitsPerPixel;
    const std::string depth = std::to_string(bits) + " bits per pixel";
    // A case that returns {} accepts the picture; a break leads to the unknown-compression error
    // at the end, for codes that the header's form does not have.
    switch (info.compression) {
        case kBiRgb:
            if (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)
                return {};
            return Error{Unconvertible(path, "the bitmap has " + depth)};
        case kBiRle8:
        case kBiRle4: {
            // The coding fixes the depth: RLE8 runs hold byte indices and RLE4 runs hold nibbles,
            // so any other depth contradicts the header.
            const int rleBits = info.compression == kBiRle8 ? 8 : 4;
            if (bits == rleBits)
                return {};
            return Error{Unconvertible(
                path, "the bitmap is RLE" + std::to_string(rleBits) + " coded with " + depth)};
        }
        case kBiBitfields:
            if (form == HeaderForm::kOs2)
                return Error{Unconvertible(path, "the bitmap is Huffman coded")};
            // Outside OS/2, codes 3 and 6 differ only in the alpha mask, so both share the depth
            // check below.
            [[fallthrough]];
        case kBiAlphaBitfields:
            if (form == HeaderForm::kOs2)
                break;
            if (bits == 16 || bits == 32)
                return {};
            return Error{Unconvertible(path, "the bitmap has colour masks with " + depth)};
        case kBiJpeg:
            if (form == HeaderForm::kOs2)
                return Error{Unconvertible(path, "the bitmap is RLE24 coded")};
            return Error{Unconvertible(path, "the bitmap holds a JPEG picture")};
        case kBiPng:
            if (form == HeaderForm::kOs2)
                break;
            return Error{Unconvertible(path, "the bitmap holds a PNG picture")};
        case kBiCmyk:
        case kBiCmykRle8:
        case kBiCmykRle4:
            if (form == HeaderForm::kOs2)
                break;
            return Error{Unconvertible(path, "the bitmap holds CMYK colours")};
        default:
            break;
    }
    return Error{Unconvertible(path, "the bitmap uses compression " +
                                         std::to_string(info.compression) +
                                         ", which no BMP version defines")};
}

}  // namespace

// Above the complexity ceiling: one check per header field in the file's order, each with its own
// text.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Expected<BitmapFileInfo> CheckBitmapFile(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                                         const std::string& path) {
    const Error notBitmap{path +
                          ": not a BMP bitmap file; save the picture as BMP and add it again"};
    // For a head that ends before the bytes a step is about to read; needed counts from the start
    // of the file.
    auto headerCut = [&](std::uint64_t needed) {
        return Error{path + ": the header is cut short (the file has " + std::to_string(fileSize) +
                     " bytes, its headers need " + std::to_string(needed) +
                     "); save the picture again"};
    };
    // The length test comes first so that an empty or one-byte file is refused without indexing
    // past its end.
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M')
        return notBitmap;
    // 18 bytes: the file header and the 4-byte size field that opens the information header.
    if (head.size() < kFileHeaderSize + 4)
        return headerCut(kFileHeaderSize + 4);
    const std::uint32_t infoSize = Le32(head, 14);
    const HeaderForm form = FormOf(infoSize);
    if (form == HeaderForm::kUnknown)
        return notBitmap;
    // From here on the fixed offsets of the form are inside head: 26 bytes for the core form, at
    // least 30 for the others. The sum cannot overflow, as FormOf accepts sizes up to 124 only.
    if (head.size() < kFileHeaderSize + infoSize)
        return headerCut(kFileHeaderSize + infoSize);

    BitmapFileInfo info;
    // Wider than the 32-bit fields, so that negating a height of -2147483648 does not overflow.
    long long width = 0;
    long long height = 0;
    std::uint32_t coloursUsed = 0;
    if (form == HeaderForm::kCore) {
        // Unsigned 16-bit sizes: a core bitmap can never be top-down, and it has no compression or
        // colour count field.
        width = Le16(head, 18);
        height = Le16(head, 20);
        info.bitsPerPixel = static_cast<int>(Le16(head, 24));
    } else {
        width = static_cast<std::int32_t>(Le32(head, 18));
        height = static_cast<std::int32_t>(Le32(head, 22));
        info.bitsPerPixel = static_cast<int>(Le16(head, 28));
        // Short OS/2 headers may end before these fields. Compression ends at byte 34 of the file,
        // so it needs a header of 20 bytes; the colour count ends at byte 50 and needs 36.
        info.compression = infoSize >= 20 ? Le32(head, 30) : kBiRgb;
        coloursUsed = infoSize >= 36 ? Le32(head, 46) : 0;
    }
    // Must be taken before the sign is removed below.
    info.topDown = height < 0;
    if (height < 0)
        height = -height;
    // Runs before the sizes are narrowed to int and multiplied by the row size.
    if (auto sized = CheckBitmapSize(path, width, height); !sized)
        return sized.error();
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    // Also limits the depth to known values, on which the table size 1 << bitsPerPixel below
    // relies.
    if (auto stored = CheckStorage(info, form, path); !stored)
        return stored.error();

    // The colour masks: after a 40-byte header, or inside a larger one.
    std::size_t headersEnd = kFileHeaderSize + infoSize;
    if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
        // A 40-byte header has the masks behind it, three or, with code 6, four of 4 bytes each,
        // so the headers end at byte 66 or 70. A header of 52 bytes or more already covers them up
        // to byte 66. OS/2 headers do not get here, as CheckStorage refuses these codes for them.
        if (infoSize == kInfoHeaderSize) {
            headersEnd += info.compression == kBiBitfields ? 12 : 16;
            if (head.size() < headersEnd)
                return headerCut(headersEnd);
        }
        auto fields = FieldsOfMasks(Le32(head, kMasksAt), Le32(head, kMasksAt + 4),
                                    Le32(head, kMasksAt + 8), info.bitsPerPixel);
        if (!fields)
            return Error{path + ": the bitmap's colour masks cannot be used (" +
                         fields.error().message + "); save the picture again"};
        info.storage = BitmapStorage::kFields;
        info.fields = *fields;
    } else if (info.bitsPerPixel > 8) {
        const auto& masks = info.bitsPerPixel == 16 ? kDefault16Masks : kDefault32Masks;
        info.storage = BitmapStorage::kFields;
        // Used without a check because the default masks are unbroken, separate runs that fit 16
        // and 24 bits.
        info.fields = *FieldsOfMasks(masks[0], masks[1], masks[2], info.bitsPerPixel);
    } else {
        info.storage = info.compression == kBiRle8   ? BitmapStorage::kRle8
                       : info.compression == kBiRle4 ? BitmapStorage::kRle4
                                                     : BitmapStorage::kIndexed;
    }

    info.pixelOffset = Le32(head, 10);
    // Besides refusing overlap, this keeps the subtraction for the colour table below from
    // wrapping round.
    if (info.pixelOffset < headersEnd)
        return Error{path + ": the bitmap's pixel data would start at byte " +
                     std::to_string(info.pixelOffset) + ", inside its headers; save the picture " +
                     "again"};

    // The colour table: as many entries as the header says (all the depth
    // allows when it says 0 or more), but no more than lie before the pixels.
    if (info.storage != BitmapStorage::kFields) {
        const std::size_t entrySize = form == HeaderForm::kCore ? 3 : 4;
        const std::uint32_t most = std::uint32_t{1} << info.bitsPerPixel;
        std::uint32_t entries = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
        // With a 40-byte header and pixels at byte 78, (78 - 54) / 4 leaves room for 6 entries,
        // even if the header claims 256. Indices beyond the shortened table are refused while
        // decoding.
        entries = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(entries, (info.pixelOffset - headersEnd) / entrySize));
        if (entries == 0)
            return Error{path + ": the bitmap has no colour table; save the picture again"};
        const std::size_t tableEnd = headersEnd + entries * entrySize;
        if (head.size() < tableEnd)
            return headerCut(tableEnd);
        // Entries are stored blue, green, red, so 30 20 10 becomes 0x102030; the fourth byte of
        // longer entries is skipped.
        for (std::size_t at = headersEnd; at < tableEnd; at += entrySize)
            info.palette.push_back(std::uint32_t{head[at + 2]} << 16 |
                                   std::uint32_t{head[at + 1]} << 8 | head[at]);
    }

    // Only these layouts have a size known in advance; the length of RLE data depends on its runs,
    // so a short stream is found while decoding.
    if (info.storage == BitmapStorage::kIndexed || info.storage == BitmapStorage::kFields) {
        // Computed in 64 bits, since an offset near 4 GiB plus the rows would overflow 32. A 5 x 3
        // picture of 24 bits with pixels at byte 54 needs 54 + 16 * 3 = 102 bytes.
        const std::uint64_t needed =
            std::uint64_t{info.pixelOffset} + info.Stride() * static_cast<unsigned>(info.height);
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

// Leaves the file position behind the head, so a caller that goes on to the pixels must seek to
// pixelOffset itself, as DecodeBitmapFile does.
Expected<BitmapFileInfo> ReadBitmapFileInfo(int fd, const std::string& path) {
    auto size = FileSizeOf(fd, path);
    if (!size)
        return size.error();
    // Starts from the beginning wherever earlier reads left the descriptor.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(*size, kBitmapHeadSize));
    auto got = ReadFully(fd, head, path);
    if (!got)
        return got.error();
    // Only the bytes really read are parsed: if the file shrank after its size was taken, the rest
    // of head holds just zeros.
    return CheckBitmapFile(std::span(head).first(*got), *size, path);
}

}  // namespace tarvo
