// Loading the bitmap decoder module of the image command.
#pragma once

#include "platform/expected.h"
#include "tools/image/decoded_bitmap.h"

namespace tarvo::cli {

// Loads the module from tarvo-cli's folder and returns its decoder; the error
// says what to do when the module is missing or is not the one this program
// was built with. The module, and Qt with it, stays loaded until the program
// ends: Qt is not made to be unloaded.
Expected<BitmapDecoder> LoadBitmapDecoder();

}  // namespace tarvo::cli
