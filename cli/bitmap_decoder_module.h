// The bitmap decoder of tarvo-cli image lives in a module of its own, loaded
// only when the image command runs: decoding with QImage needs Qt, and loading
// Qt and the libraries it pulls in at every start would slow down every other
// command (unpack, update, pack) by tens of milliseconds.
#pragma once

#include <string>

#include "platform/expected.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo::cli {

// The module's file name, found beside tarvo-cli.
inline constexpr const char* kBitmapDecoderModule = "libtarvo_bitmap_decoder.so";

// Its one export, extern "C": returns the decoder. The module is built with
// tarvo-cli by the same compiler, so the C++ types may cross.
inline constexpr const char* kBitmapDecoderExport = "TarvoBitmapDecoder";
using DecodeBitmapFunction = Expected<DecodedBitmap> (*)(const std::string& path);
using BitmapDecoderExport = DecodeBitmapFunction (*)();

}  // namespace tarvo::cli
