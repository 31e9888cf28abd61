/*
 * Builds BMP images in memory from small test pictures, in palette, run-length, 16-bit, 24-bit and
 * 32-bit layouts. A layout is first turned into a bit depth, compression value and channel masks.
 * For up to 8 bits a palette is then collected from the picture, because the row encoders look up
 * each pixel's index in it. The encoded rows and the matching header fields finally go to
 * MakeRawBmp, which lays out file header, info header, masks, palette and pixel data. Callers with
 * their own pixel bytes can enter at that last step.
 */
#include "tests/support/bmp_writer.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/scratch_folder.h"

namespace tarvo::testing {

namespace {

// Values stored in the compression field at header offset 16; they are fixed by the BMP format, so
// they must not be renumbered.
enum Compression : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiAlphaBitfields = 6
};

// Appends the low 16 bits of v, low byte first as BMP requires; higher bits are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Writes v at offset at of a header, if the header reaches that far.
void Set32(std::vector<std::uint8_t>& header, std::size_t at, std::uint32_t v) {
    // The bound is tested for each byte, so a header that ends inside the field gets only the
    // leading bytes of v.
    for (std::size_t i = 0; i < 4 && at + i < header.size(); ++i)
        header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Same clipping as Set32, for a two-byte field; bits of v above 16 are dropped.
void Set16(std::vector<std::uint8_t>& header, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 2 && at + i < header.size(); ++i)
        header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What the headers must say about a layout. The masks are in the order red, green, blue and
// optionally alpha, and stay empty when the bit depth alone fixes the channels.
struct LayoutFormat {
    int bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
};

// The masks here must match the bit positions StoredRow uses for the same layout, so change the
// two together.
LayoutFormat FormatOf(BmpLayout layout) {
    switch (layout) {
        case BmpLayout::kPalette1:
            return {1, kBiRgb, {}};
        case BmpLayout::kPalette4:
            return {4, kBiRgb, {}};
        case BmpLayout::kPalette8:
            return {8, kBiRgb, {}};
        case BmpLayout::kRle4:
            return {4, kBiRle4, {}};
        case BmpLayout::kRle8:
            return {8, kBiRle8, {}};
        case BmpLayout::kRgb555:
            return {16, kBiRgb, {}};
        case BmpLayout::kBitfields565:
            return {16, kBiBitfields, {0xF800, 0x07E0, 0x001F}};
        case BmpLayout::kBitfields555:
            return {16, kBiBitfields, {0x7C00, 0x03E0, 0x001F}};
        case BmpLayout::kArgb1555:
            return {16, kBiBitfields, {0x7C00, 0x03E0, 0x001F, 0x8000}};
        case BmpLayout::kRgb24:
            return {24, kBiRgb, {}};
        case BmpLayout::kRgb32:
            return {32, kBiRgb, {}};
        case BmpLayout::kBitfields32:
            return {32, kBiBitfields, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}};
        case BmpLayout::kBitfields101010:
            return {32, kBiBitfields, {0x3FF00000, 0x000FFC00, 0x000003FF}};
    }
    // Reached only by a value that matches no case above.
    return {0, kBiRgb, {}};
}

// Widens 8 bits to 10 by repeating the top two bits at the bottom, so the full range is kept: 255
// gives 1020 | 3 = 1023, and 0 stays 0.
std::uint32_t Ten(std::uint32_t channel) {
    return channel << 2 | channel >> 6;
}

// One stored row's bytes for the uncompressed layouts, padded to 4 bytes.
std::vector<std::uint8_t> StoredRow(const TestPicture& picture, int y, BmpLayout layout,
                                    const std::vector<std::uint32_t>& palette) {
    const int bits = FormatOf(layout).bits;
    std::vector<std::uint8_t> row;
    std::uint32_t accumulator = 0;
    int pending = 0;
    for (int x = 0; x < picture.width; ++x) {
        const std::uint32_t rgb = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
        const std::uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
        switch (layout) {
            case BmpLayout::kRgb555:
            case BmpLayout::kBitfields555:
                // Without masks, 16-bit pixels are read as 5-5-5, so both layouts share the same
                // bits and differ only in their headers.
                Put16(row, (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
                break;
            case BmpLayout::kArgb1555:
                // The top bit is the alpha bit under mask 0x8000, set here for each pixel.
                Put16(row, 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
                break;
            case BmpLayout::kBitfields565:
                // Green keeps six bits. For example r 255, g 128, b 8 gives 31 << 11 | 32 << 5 | 1
                // = 0xFC01.
                Put16(row, (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                break;
            case BmpLayout::kRgb24:
                row.insert(row.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>(r)});
                break;
            case BmpLayout::kRgb32:
                row.insert(row.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>(r), 0});
                break;
            case BmpLayout::kBitfields32:
                // Read as a little-endian word this puts red in the lowest byte, as the masks in
                // FormatOf state, and a constant alpha of 0x7F in the highest.
                row.insert(row.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>(b), 0x7F});
                break;
            case BmpLayout::kBitfields101010:
                Put32(row, Ten(r) << 20 | Ten(g) << 10 | Ten(b));
                break;
            default: {
                // The position in the palette is the stored index. The colour has to be present,
                // which MakeBmp ensures by collecting the palette from the same pixels.
                const auto index = static_cast<std::uint32_t>(
                    std::find(palette.begin(), palette.end(), rgb) - palette.begin());
                // The leftmost pixel ends up in the highest bits: at 4 bits, indices 1 and 2
                // become 0x12.
                accumulator = accumulator << bits | index;
                pending += bits;
                // Depths of 1, 4 and 8 divide 8, so the count meets 8 exactly and no index
                // straddles two bytes.
                if (pending == 8) {
                    row.push_back(static_cast<std::uint8_t>(accumulator));
                    accumulator = 0;
                    pending = 0;
                }
            }
        }
    }
    // A last, partly filled byte is shifted up so its pixels start at the top bit: three 1-bit
    // indices 1, 0, 1 become 0xA0.
    if (pending > 0)
        row.push_back(static_cast<std::uint8_t>(accumulator << (8 - pending)));
    while (row.size() % 4 != 0)
        row.push_back(0);
    return row;
}

// Encoded-mode runs of one palette index per row, each row ended by 0 0 and
// the picture by 0 1. RLE4 runs repeat the index in both nibbles.
std::vector<std::uint8_t> RleRows(const TestPicture& picture, bool rle4, bool topDown,
                                  const std::vector<std::uint32_t>& palette) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < picture.height; ++i) {
        const int y = topDown ? i : picture.height - 1 - i;
        int x = 0;
        while (x < picture.width) {
            const std::uint32_t rgb =
                picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            // The count is one byte, so a run stops at 255; 300 equal pixels become runs of 255
            // and 45. It starts at 1 because a count of 0 introduces an escape such as the row
            // end.
            int length = 1;
            while (x + length < picture.width && length < 255 &&
                   picture.pixels[static_cast<std::size_t>(y) * picture.width + x + length] == rgb)
                ++length;
            const auto index = static_cast<std::uint8_t>(
                std::find(palette.begin(), palette.end(), rgb) - palette.begin());
            data.push_back(static_cast<std::uint8_t>(length));
            data.push_back(rle4 ? static_cast<std::uint8_t>(index << 4 | index) : index);
            x += length;
        }
        data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 1});
    return data;
}

}  // namespace

// Writes the fields as given, without checking that width, depth or compression agree with
// pixelData. The Set calls must come before masks and palette are appended, since they clip at the
// current end of the header.
std::vector<std::uint8_t> MakeRawBmp(const BmpFields& fields,
                                     const std::vector<std::uint8_t>& pixelData) {
    const bool core = fields.headerSize == 12;
    std::vector<std::uint8_t> header(fields.headerSize, 0);
    Set32(header, 0, fields.headerSize);
    if (core) {
        // The 12-byte header has 16-bit unsigned dimensions, so it has no negative height to mark
        // top-down rows.
        if (fields.height < 0)
            throw std::invalid_argument("the core header cannot be top-down");
        Set16(header, 4, static_cast<std::uint32_t>(fields.width));
        Set16(header, 6, static_cast<std::uint32_t>(fields.height));
        Set16(header, 8, 1);
        Set16(header, 10, static_cast<std::uint32_t>(fields.bitsPerPixel));
    } else {
        Set32(header, 4, static_cast<std::uint32_t>(fields.width));
        // A negative height is stored in two's complement, so -2 becomes 0xFFFFFFFE.
        Set32(header, 8, static_cast<std::uint32_t>(fields.height));
        Set16(header, 12, 1);
        Set16(header, 14, static_cast<std::uint32_t>(fields.bitsPerPixel));
        Set32(header, 16, fields.compression);
        Set32(header, 20, static_cast<std::uint32_t>(pixelData.size()));
        Set32(header, 24, 2835);
        Set32(header, 28, 2835);
        Set32(header, 32, static_cast<std::uint32_t>(fields.palette.size()));
        if (fields.headerSize > 40) {
            // Larger headers hold the masks inside themselves from offset 40. A 52-byte header has
            // room for three, so a fourth is left out.
            for (std::size_t i = 0; i < fields.masks.size() && 40 + 4 * i < fields.headerSize; ++i)
                Set32(header, 40 + 4 * i, fields.masks[i]);
        }
    }
    // A 40-byte header has no mask fields, so the masks follow it, ahead of the palette.
    if (fields.headerSize == 40) {
        for (std::uint32_t mask : fields.masks)
            Put32(header, mask);
    }
    for (std::uint32_t rgb : fields.palette) {
        // blue, green, red (and a zero byte but in the core form)
        header.insert(header.end(),
                      {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                       static_cast<std::uint8_t>(rgb >> 16)});
        if (!core)
            header.push_back(0);
    }
    // The pixel data starts after the 14-byte file header, the info header, masks and palette:
    // with 40 bytes and two palette entries, 14 + 40 + 8 = 62.
    const auto offset = static_cast<std::uint32_t>(14 + header.size());
    std::vector<std::uint8_t> file = {'B', 'M'};
    Put32(file, offset + static_cast<std::uint32_t>(pixelData.size()));
    Put32(file, 0);
    Put32(file, offset);
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), pixelData.begin(), pixelData.end());
    return file;
}

std::vector<std::uint8_t> MakeBmp(const TestPicture& picture, const BmpOptions& options) {
    const LayoutFormat format = FormatOf(options.layout);
    const bool rle = options.layout == BmpLayout::kRle4 || options.layout == BmpLayout::kRle8;
    std::vector<std::uint32_t> palette;
    if (format.bits <= 8) {
        // Colours enter the palette in order of first appearance, so the first pixel always has
        // index 0.
        for (std::uint32_t rgb : picture.pixels) {
            if (std::find(palette.begin(), palette.end(), rgb) == palette.end())
                palette.push_back(rgb);
        }
        // The limit is 2, 16 or 256 colours, the number of indices the depth can express.
        if (palette.size() > (1u << format.bits))
            throw std::invalid_argument("too many colours for the palette");
    }

    std::vector<std::uint8_t> data;
    if (rle) {
        data = RleRows(picture, options.layout == BmpLayout::kRle4, options.topDown, palette);
    } else {
        for (int i = 0; i < picture.height; ++i) {
            const int y = options.topDown ? i : picture.height - 1 - i;
            auto row = StoredRow(picture, y, options.layout, palette);
            data.insert(data.end(), row.begin(), row.end());
        }
    }

    BmpFields fields;
    fields.headerSize = options.headerSize;
    fields.width = picture.width;
    // The sign must agree with the row order chosen above, or the picture would read upside down.
    fields.height = options.topDown ? -picture.height : picture.height;
    fields.bitsPerPixel = format.bits;
    fields.compression = format.compression;
    fields.masks = format.masks;
    // After a 40-byte header an alpha mask comes with its own compression value.
    if (fields.masks.size() == 4 && options.headerSize == 40)
        fields.compression = kBiAlphaBitfields;
    fields.palette = palette;
    return MakeRawBmp(fields, data);
}

std::vector<std::uint8_t> MakeBmp(const TestPicture& picture, BmpLayout layout, bool topDown) {
    return MakeBmp(picture, BmpOptions{layout, topDown, 40});
}

void WriteBmp(const std::string& path, const TestPicture& picture, BmpLayout layout, bool topDown) {
    // The bytes are complete before WriteBytes is called, so a picture with too many colours
    // throws before that call.
    WriteBytes(path, MakeBmp(picture, layout, topDown));
}

}  // namespace tarvo::testing
