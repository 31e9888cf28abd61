// The module tarvo-cli loads for the image command: hands out the QImage
// bitmap decoder. Everything else in it is hidden.
#include "cli/bitmap_decoder_module.h"

#include "tools/image/qimage_bitmap_decoder.h"

extern "C" __attribute__((visibility("default"))) tarvo::cli::DecodeBitmapFunction
TarvoBitmapDecoder() {
    return &tarvo::DecodeBitmapWithQImage;
}
