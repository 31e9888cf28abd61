// The binding of the USB link library (libKavrinUSB.so): loaded by name from
// beside the program, its "open_dev" and "open_file" looked up by name.
#pragma once

#include <string>

#include "platform/dynamic_library.h"
#include "platform/expected.h"

namespace tarvo {

inline constexpr const char* kUsbLinkLibraryName = "libKavrinUSB.so";
inline constexpr const char* kUsbWritePipe = "PIPE00";  // host to device
inline constexpr const char* kUsbReadPipe = "PIPE01";   // device to host

class UsbLinkLibrary {
  public:
    // Loads the library and looks up both entry points.
    static Expected<UsbLinkLibrary> Load();

    UsbLinkLibrary() = default;
    bool loaded() const { return openDev_ != nullptr && openFile_ != nullptr; }

    // Whether a device is attached ("open_dev", its handle closed at once).
    bool DevicePresent() const;
    // A pipe's handle, or -1.
    int OpenPipe(const char* pipeName) const;
    // Why the library refuses the device at its socket (another user's
    // socket or device, a folder others can reach), for a host to say after
    // a failed open; Ok when nothing there is refused.
    Status CheckDevice() const;

  private:
    using OpenDevFn = int (*)();
    using OpenFileFn = int (*)(const char*);
    DynamicLibrary library_;
    OpenDevFn openDev_ = nullptr;
    OpenFileFn openFile_ = nullptr;
};

}  // namespace tarvo
