// The two entry points of the USB link library: "open_dev" tests for the
// device, "open_file" opens one of its pipes ("PIPE00" host to device,
// "PIPE01" device to host). Both return a file descriptor or -1.
#pragma once

#include <memory>

#include "platform/dynamic_library.h"

namespace tarvo {

inline constexpr const char* kUsbLinkLibraryName = "libKavrinUSB.so";
inline constexpr const char* kHostToDevicePipe = "PIPE00";
inline constexpr const char* kDeviceToHostPipe = "PIPE01";

using OpenDevFunction = int (*)();
using OpenFileFunction = int (*)(const char* pipe);

// What the console asks of the link; tests stand a fake in its place.
class UsbLink {
  public:
    virtual ~UsbLink() = default;
    // A descriptor for the device, or -1 when none is attached. The caller
    // owns a valid descriptor.
    virtual int OpenDev() = 0;
    // A descriptor for the pipe, or -1. The caller owns a valid descriptor.
    virtual int OpenFile(const char* pipe) = 0;
    // Releases the library; every later call answers -1.
    virtual void Unload() = 0;
};

// The link through a loaded library (normally g_UsbLibrary). Each call looks
// its entry point up; a library that is not loaded or lacks the entry point
// answers -1, so a missing library simply means no device.
class LibraryUsbLink : public UsbLink {
  public:
    explicit LibraryUsbLink(DynamicLibrary& library) : library_(library) {}
    int OpenDev() override;
    int OpenFile(const char* pipe) override;
    void Unload() override { library_.Unload(); }

  private:
    DynamicLibrary& library_;
};

// Tests for the device once: true when "open_dev" gave a descriptor, which is
// closed at once.
bool IsUsbDevicePresent(UsbLink& link);

}  // namespace tarvo
