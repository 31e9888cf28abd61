// Feeds arbitrary bytes to the image tool's parsers: the BMP header check and
// the converted-image decoder (with a round trip of what it accepts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/image/bitmap_header.h"
#include "tools/image/converted_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)tarvo::CheckBitmapFile(bytes, size, "fuzz.bmp");

    auto picture = tarvo::DecodeConvertedImage(bytes, "fuzz.bin");
    if (picture && picture->width > 0 && picture->height > 0) {
        // What decodes re-encodes to a picture with the same pixels.
        auto again = tarvo::DecodeConvertedImage(tarvo::EncodeConvertedImage(*picture), "again");
        if (!again || again->pixels != picture->pixels)
            std::abort();
    }
    return 0;
}
