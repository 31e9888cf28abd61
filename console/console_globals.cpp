/*
 * Holds the single definitions of the state that the console's windows share.
 */
#include "console/console_globals.h"

#include "package/model_keys.h"

namespace tarvo {

int g_ModelIndex = kDefaultModelIndex;
DynamicLibrary g_UsbLibrary;
std::string g_DownloadPath;
std::string g_DownloadLabel;
int g_DownloadOk = 1;

}  // namespace tarvo
