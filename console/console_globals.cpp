#include "console/console_globals.h"

#include "package/model_keys.h"

namespace tarvo {

int g_ModelIndex = kDefaultModelIndex;
DynamicLibrary g_UsbLibrary;

}  // namespace tarvo
