// Decodes BMP files with QImage: 1, 4 and 8-bit palette pictures, 16, 24 and
// 32-bit pictures, RLE-compressed ones, bottom-up and top-down alike. Works
// without a display, so the command line uses it as well as the dialog.
#pragma once

#include <string>

#include "platform/expected.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo {

// Reads the picture as it is displayed, top row first. Refuses a file that is
// not a BMP, and a picture wider or higher than a converted image can store
// (before decoding its pixels).
Expected<DecodedBitmap> DecodeBitmapWithQImage(const std::string& path);

}  // namespace tarvo
