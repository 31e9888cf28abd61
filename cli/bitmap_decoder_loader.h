// Loading the bitmap decoder module of the image command.
#pragma once

#include "platform/dynamic_library.h"
#include "platform/expected.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo::cli {

// The decoder and the module it lives in: the decoder may be called while
// this object lives.
struct LoadedBitmapDecoder {
    DynamicLibrary module;
    BitmapDecoder decode;
};

// Loads the module from tarvo-cli's folder; the error says what to do when it
// is missing or is not the module this program was built with.
Expected<LoadedBitmapDecoder> LoadBitmapDecoder();

}  // namespace tarvo::cli
