#include "tests/support/bmp_writer.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/scratch_folder.h"

namespace tarvo::testing {

namespace {

enum Compression : std::uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3 };

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

int BitsOf(BmpLayout layout) {
    switch (layout) {
        case BmpLayout::kPalette1:
            return 1;
        case BmpLayout::kPalette4:
        case BmpLayout::kRle4:
            return 4;
        case BmpLayout::kPalette8:
        case BmpLayout::kRle8:
            return 8;
        case BmpLayout::kRgb555:
        case BmpLayout::kBitfields565:
            return 16;
        case BmpLayout::kRgb24:
            return 24;
        case BmpLayout::kRgb32:
            return 32;
    }
    return 0;
}

// One stored row's bytes for the uncompressed layouts, padded to 4 bytes.
std::vector<std::uint8_t> StoredRow(const TestPicture& picture, int y, BmpLayout layout,
                                    const std::vector<std::uint32_t>& palette) {
    const int bits = BitsOf(layout);
    std::vector<std::uint8_t> row;
    std::uint32_t accumulator = 0;
    int pending = 0;
    for (int x = 0; x < picture.width; ++x) {
        const std::uint32_t rgb = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
        const std::uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
        switch (layout) {
            case BmpLayout::kRgb555:
                Put16(row, (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
                break;
            case BmpLayout::kBitfields565:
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
            default: {
                const auto index = static_cast<std::uint32_t>(
                    std::find(palette.begin(), palette.end(), rgb) - palette.begin());
                accumulator = accumulator << bits | index;
                pending += bits;
                if (pending == 8) {
                    row.push_back(static_cast<std::uint8_t>(accumulator));
                    accumulator = 0;
                    pending = 0;
                }
            }
        }
    }
    if (pending > 0)
        row.push_back(static_cast<std::uint8_t>(accumulator << (8 - pending)));
    while (row.size() % 4 != 0)
        row.push_back(0);
    return row;
}

// Encoded-mode runs of one palette index per row, each row ended by 0 0 and
// the picture by 0 1. RLE4 runs repeat the index in both nibbles.
std::vector<std::uint8_t> RleRows(const TestPicture& picture, bool rle4,
                                  const std::vector<std::uint32_t>& palette) {
    std::vector<std::uint8_t> data;
    for (int y = picture.height - 1; y >= 0; --y) {
        int x = 0;
        while (x < picture.width) {
            const std::uint32_t rgb =
                picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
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

std::vector<std::uint8_t> MakeBmp(const TestPicture& picture, BmpLayout layout, bool topDown) {
    const int bits = BitsOf(layout);
    const bool rle = layout == BmpLayout::kRle4 || layout == BmpLayout::kRle8;
    std::vector<std::uint32_t> palette;
    if (bits <= 8) {
        for (std::uint32_t rgb : picture.pixels) {
            if (std::find(palette.begin(), palette.end(), rgb) == palette.end())
                palette.push_back(rgb);
        }
        if (palette.size() > (1u << bits))
            throw std::invalid_argument("too many colours for the palette");
    }

    std::vector<std::uint8_t> data;
    if (rle) {
        data = RleRows(picture, layout == BmpLayout::kRle4, palette);
    } else {
        for (int i = 0; i < picture.height; ++i) {
            const int y = topDown ? i : picture.height - 1 - i;
            auto row = StoredRow(picture, y, layout, palette);
            data.insert(data.end(), row.begin(), row.end());
        }
    }

    std::uint32_t compression = kBiRgb;
    if (layout == BmpLayout::kRle8)
        compression = kBiRle8;
    else if (layout == BmpLayout::kRle4)
        compression = kBiRle4;
    else if (layout == BmpLayout::kBitfields565)
        compression = kBiBitfields;
    const std::uint32_t masksSize = compression == kBiBitfields ? 12 : 0;
    const std::uint32_t offset =
        14 + 40 + masksSize + 4 * static_cast<std::uint32_t>(palette.size());

    std::vector<std::uint8_t> file = {'B', 'M'};
    Put32(file, offset + static_cast<std::uint32_t>(data.size()));
    Put32(file, 0);
    Put32(file, offset);
    Put32(file, 40);
    Put32(file, static_cast<std::uint32_t>(picture.width));
    Put32(file, static_cast<std::uint32_t>(topDown ? -picture.height : picture.height));
    Put16(file, 1);
    Put16(file, static_cast<std::uint32_t>(bits));
    Put32(file, compression);
    Put32(file, static_cast<std::uint32_t>(data.size()));
    Put32(file, 2835);
    Put32(file, 2835);
    Put32(file, static_cast<std::uint32_t>(palette.size()));
    Put32(file, 0);
    if (masksSize) {
        Put32(file, 0xF800);
        Put32(file, 0x07E0);
        Put32(file, 0x001F);
    }
    for (std::uint32_t rgb : palette)
        Put32(file, rgb);  // blue, green, red, zero
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

void WriteBmp(const std::string& path, const TestPicture& picture, BmpLayout layout, bool topDown) {
    WriteBytes(path, MakeBmp(picture, layout, topDown));
}

}  // namespace tarvo::testing
