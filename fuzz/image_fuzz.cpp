// Feeds arbitrary bytes to the image tool's parsers: the BMP decoder and the
// converted-image decoder (with a round trip of what it accepts).
//
// Every bitmap that passes the header check is decoded twice, into buffers
// filled with different bytes beforehand: both decodings must agree and give
// only 0xRRGGBB colours, so a pixel the decoder leaves unwritten (which
// AddressSanitizer cannot see) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/image/bitmap_decoder.h"
#include "tools/image/converted_image.h"

namespace {

void DecodeBitmapTwice(std::span<const std::uint8_t> bytes) {
    auto info = tarvo::CheckBitmapFile(bytes.first(std::min(bytes.size(), tarvo::kBitmapHeadSize)),
                                       bytes.size(), "fuzz.bmp");
    if (!info)
        return;
    const auto data = bytes.subspan(std::min<std::size_t>(bytes.size(), info->pixelOffset));
    const std::size_t count =
        static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->height);
    std::vector<std::uint32_t> first(count, 0xA5A5A5A5u);
    std::vector<std::uint32_t> second(count, 0x5A5A5A5Au);
    const tarvo::Status one = tarvo::DecodeBitmapPixels(*info, data, first, "fuzz.bmp");
    const tarvo::Status two = tarvo::DecodeBitmapPixels(*info, data, second, "fuzz.bmp");
    CHECK(one.ok() == two.ok());
    if (!one.ok())
        return;
    CHECK(first == second);
    for (std::uint32_t pixel : first)
        CHECK(pixel <= 0xFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    DecodeBitmapTwice(bytes);

    auto picture = tarvo::DecodeConvertedImage(bytes, "fuzz.bin");
    if (picture && picture->width > 0 && picture->height > 0) {
        // What decodes re-encodes to a picture with the same pixels.
        auto again = tarvo::DecodeConvertedImage(tarvo::EncodeConvertedImage(*picture), "again");
        CHECK(again && again->pixels == picture->pixels);
    }
    return 0;
}
