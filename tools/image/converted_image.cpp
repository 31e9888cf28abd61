/*
 * Packs a decoded picture into the run-coded RGB565 format and expands such a file again. Encoding
 * reduces each pixel to 16 bits before comparing it with the open run, so colours that differ only
 * in dropped bits share a run. Decoding checks the length before it reads and the pixel total
 * before it grows the picture. The size check and the output path rule stand beside them.
 */
#include "tools/image/converted_image.h"

namespace tarvo {

// The wide signed type lets a header's size be tested and printed before it is narrowed to int.
Status CheckBitmapSize(const std::string& path, long long width, long long height) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
        return Error{path + ": the picture is " + std::to_string(width) + " x " +
                     std::to_string(height) +
                     " pixels; an image must be 1 to 255 pixels wide and high (its size is "
                     "stored in one byte each). Resize it and try again."};
    return {};
}

std::uint16_t PackRgb565(std::uint32_t rgb) {
    const std::uint32_t red = (rgb >> 16) & 0xFF;
    const std::uint32_t green = (rgb >> 8) & 0xFF;
    const std::uint32_t blue = rgb & 0xFF;
    // 0x8C4A21 gives 17, 18 and 4 for the channels, which pack to 0x8A44.
    return static_cast<std::uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

// The shifts leave the lost bits at zero, so white comes back as 0xF8FCF8. Packing the result
// again yields the same value.
std::uint32_t ExpandRgb565(std::uint16_t value) {
    const std::uint32_t red = ((value >> 11) & 0x1F) << 3;
    const std::uint32_t green = ((value >> 5) & 0x3F) << 2;
    const std::uint32_t blue = (value & 0x1F) << 3;
    return red << 16 | green << 8 | blue;
}

std::vector<std::uint8_t> EncodeConvertedImage(const DecodedBitmap& bitmap) {
    std::vector<std::uint8_t> runs;
    std::size_t runCount = 0;
    auto emit = [&](int length, std::uint16_t value) {
        runs.push_back(static_cast<std::uint8_t>(length));
        runs.push_back(static_cast<std::uint8_t>(value >> 8));
        runs.push_back(static_cast<std::uint8_t>(value));
        ++runCount;
    };
    // A length of 0 means that no run is open yet, which is so only before the first pixel.
    int length = 0;
    std::uint16_t value = 0;
    for (std::uint32_t rgb : bitmap.pixels) {
        const std::uint16_t p = PackRgb565(rgb);
        if (length == 0) {
            length = 1;
            value = p;
        } else if (p == value && length < kMaxRunLength) {
            ++length;
        } else {
            // Reached on a new colour or a full run: 300 equal pixels give runs of 251 and 49.
            emit(length, value);
            length = 1;
            value = p;
        }
    }
    // The loop writes a run only when the next one starts, so the last is still open here.
    if (length > 0)
        emit(length, value);

    std::vector<std::uint8_t> file;
    file.reserve(kConvertedHeadSize + runs.size());
    file.push_back(static_cast<std::uint8_t>(bitmap.width));
    file.push_back(static_cast<std::uint8_t>(bitmap.height));
    // The count fits 16 bits because a picture has at most 255 * 255 = 65025 pixels, and no run is
    // empty.
    file.push_back(static_cast<std::uint8_t>(runCount >> 8));
    file.push_back(static_cast<std::uint8_t>(runCount));
    file.insert(file.end(), runs.begin(), runs.end());
    return file;
}

Expected<DecodedBitmap> DecodeConvertedImage(std::span<const std::uint8_t> bytes,
                                             const std::string& path) {
    if (bytes.size() < kConvertedHeadSize)
        return Error{path + ": not a converted image (" + std::to_string(bytes.size()) +
                     " bytes, shorter than its 4-byte head)"};
    DecodedBitmap picture;
    picture.width = bytes[0];
    picture.height = bytes[1];
    const std::size_t runCount = std::size_t{bytes[2]} << 8 | bytes[3];
    // Equality refuses both missing runs and stray bytes, and it keeps the run reads below within
    // the buffer.
    if (bytes.size() != kConvertedHeadSize + kRunSize * runCount)
        return Error{path + ": not a converted image (its head gives " + std::to_string(runCount) +
                     " runs, the file holds " + std::to_string(bytes.size()) + " bytes)"};
    const std::size_t area =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    picture.pixels.reserve(area);
    for (std::size_t r = 0; r < runCount; ++r) {
        const std::uint8_t* run = &bytes[kConvertedHeadSize + kRunSize * r];
        const std::uint32_t rgb = ExpandRgb565(static_cast<std::uint16_t>(run[1] << 8 | run[2]));
        // Tested before the insert, so the picture never grows past the area reserved for it.
        if (picture.pixels.size() + run[0] > area)
            return Error{path + ": not a converted image (its runs cover more than its " +
                         std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                         " pixels)"};
        picture.pixels.insert(picture.pixels.end(), run[0], rgb);
    }
    if (picture.pixels.size() != area)
        return Error{path + ": not a converted image (its runs cover " +
                     std::to_string(picture.pixels.size()) + " of its " + std::to_string(area) +
                     " pixels)"};
    return picture;
}

std::string ConvertedFilePathOf(const std::string& bitmapPath) {
    std::string path = bitmapPath;
    // Letters are removed one at a time, in whatever order they come, until another character such
    // as the dot stops the loop. A name made only of them becomes empty, hence the test before
    // back().
    while (!path.empty() && (path.back() == 'b' || path.back() == 'm' || path.back() == 'p'))
        path.pop_back();
    return path + "bin";
}

}  // namespace tarvo
