#include "tools/image/bitmap_rle.h"

#include <algorithm>

#include "tools/image/bitmap_rows.h"

namespace tarvo {

namespace {

enum : std::uint8_t { kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2 };

// Where the stream's pixels go: x along the row, row counting stored rows
// from the first (the bottom row unless the picture is top-down). Pixels
// outside the picture are dropped.
class RleCanvas {
  public:
    RleCanvas(const BitmapFileInfo& info, std::span<std::uint32_t> pixels, const std::string& path)
        : info_(info), pixels_(pixels), path_(path) {}

    Status Put(unsigned index) {
        const auto width = static_cast<std::size_t>(info_.width);
        const auto height = static_cast<std::size_t>(info_.height);
        if (x < width && row < height) {
            const std::size_t y = info_.topDown ? row : height - 1 - row;
            if (index >= info_.palette.size())
                return IndexBeyondPalette(path_, static_cast<int>(x), static_cast<int>(y), index,
                                          info_.palette.size());
            pixels_[y * width + x] = info_.palette[index];
        }
        ++x;
        return {};
    }
    bool PastLastRow() const { return row >= static_cast<std::size_t>(info_.height); }

    std::size_t x = 0;
    std::size_t row = 0;

  private:
    const BitmapFileInfo& info_;
    std::span<std::uint32_t> pixels_;
    const std::string& path_;
};

}  // namespace

// Above the complexity ceiling: the RLE codes (run, end of line, delta, absolute run, end) in one
// loop, as the format lists them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Status ExpandBitmapRle(const BitmapFileInfo& info, std::span<const std::uint8_t> data,
                       std::span<std::uint32_t> pixels, const std::string& path) {
    if (pixels.size() !=
        static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height))
        return Error{path + ": the pixel buffer does not fit the picture"};
    if (info.palette.empty())
        return Error{path + ": the bitmap has no colour table; save the picture again"};
    std::fill(pixels.begin(), pixels.end(), info.palette[0]);

    const bool rle4 = info.storage == BitmapStorage::kRle4;
    // The index of pixel i of a run: RLE4 alternates the byte's high and low nibble.
    auto indexOf = [rle4](std::uint8_t byte, std::size_t i) -> unsigned {
        return rle4 ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
    };
    auto cutShort = [&path](const std::string& what) {
        return Error{path + ": the bitmap is cut short (" + what + "); save it again"};
    };

    RleCanvas canvas(info, pixels, path);
    std::size_t at = 0;
    while (true) {
        if (data.size() - at < 2)
            return cutShort("its RLE data ends after " + std::to_string(data.size()) +
                            " bytes, before the end-of-bitmap mark");
        const std::size_t start = at;
        const std::uint8_t count = data[at];
        const std::uint8_t value = data[at + 1];
        at += 2;
        if (count > 0) {
            for (std::size_t i = 0; i < count; ++i) {
                if (auto put = canvas.Put(indexOf(value, i)); !put)
                    return put;
            }
            continue;
        }
        if (value == kEndOfBitmap)
            return {};
        if (value == kEndOfLine) {
            canvas.x = 0;
            ++canvas.row;
        } else if (value == kDelta) {
            if (data.size() - at < 2)
                return cutShort("the delta at byte " + std::to_string(start) +
                                " of its RLE data reaches past the data's end");
            canvas.x += data[at];
            canvas.row += data[at + 1];
            at += 2;
        } else {
            // An absolute run of value indices, padded to a whole number of
            // 16-bit words.
            const std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
            const std::size_t padded = bytes + bytes % 2;
            if (data.size() - at < padded)
                return cutShort("the absolute run at byte " + std::to_string(start) +
                                " of its RLE data reaches past the data's end");
            for (std::size_t i = 0; i < value; ++i) {
                const std::uint8_t byte = data[at + (rle4 ? i / 2 : i)];
                if (auto put = canvas.Put(indexOf(byte, rle4 ? i : 0)); !put)
                    return put;
            }
            at += padded;
        }
        if (canvas.PastLastRow())
            return {};
    }
}

}  // namespace tarvo
