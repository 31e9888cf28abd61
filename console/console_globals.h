// Program-wide state of the console that crosses windows.
#pragma once

#include <string>

#include "platform/dynamic_library.h"

namespace tarvo {

// The model whose keys an update uses (0 to 10). The main window sets it from
// its key choice (10) at start and the key radios set it to 0 to 7.
extern int g_ModelIndex;

// The USB link library, loaded by the main window at start and kept until
// the program ends or Exit unloads it; not loaded when it could not be found.
extern DynamicLibrary g_UsbLibrary;

// Handed from the update run to the USB download dialog: the image to send
// and the text shown after "File name:" (UTF-8).
extern std::string g_DownloadPath;
extern std::string g_DownloadLabel;
// The dialog's outcome, read by the update run once the dialog has closed: 1
// when the device passed the handshake and took every payload byte, else 0.
// 1 at program start.
extern int g_DownloadOk;

}  // namespace tarvo
