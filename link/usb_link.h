// The binding of the USB link library (libKavrinUSB.so), the one way the
// program reaches the device's USB connection: "open_dev" tests for the
// device, "open_file" opens one of its pipes ("PIPE00" host to device,
// "PIPE01" device to host). Both give a file descriptor or -1. The presence
// poll, the text monitor and the download session all go through UsbLink;
// tests stand a fake in its place.
#pragma once

#include <shared_mutex>
#include <string>
#include <utility>

#include "platform/dynamic_library.h"
#include "platform/expected.h"
#include "usblink/usb_device_choice.h"

namespace tarvo {

inline constexpr const char* kUsbLinkLibraryName = "libKavrinUSB.so";
inline constexpr const char* kUsbWritePipe = "PIPE00";  // host to device
inline constexpr const char* kUsbReadPipe = "PIPE01";   // device to host

// What the library makes of the devices now (usb_device_choice.h) turned into
// the refusal texts of CheckDevice and DescribeOpenFailure; apart for tests.
Status DescribeRefusal(const DeviceChoice& now);
Status DescribeOpenFailure(int savedErrno, const DeviceChoice& now);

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
    // Why the link refuses the device it would reach (another user's socket
    // or device, a folder others can reach, a USB device we may not open,
    // settings that cannot be read, a chosen device that is not attached),
    // for a front end to say after a failed presence test; Ok when nothing
    // there is refused.
    virtual Status CheckDevice() { return {}; }
    // Why OpenFile failed, in words a user can act on, from the errno it
    // left (saved by the caller at once); Ok when the link has nothing to
    // add.
    virtual Status DescribeOpenFailure(int savedErrno) {
        (void)savedErrno;
        return {};
    }
    // Names the device the following calls reach when several are attached:
    // a path of the device list (usblink/usb_device_list.h); empty lets the
    // settings decide again. A link with one device ignores it.
    virtual void SelectDevice(const std::string&) {}
};

// Tests for the device once: true when "open_dev" gave a descriptor, which is
// closed at once.
bool IsUsbDevicePresent(UsbLink& link);

// The link through the loaded library. A link whose library is not loaded
// (made empty, or after Unload) answers -1 to everything, so a missing
// library simply means no device.
class LibraryUsbLink : public UsbLink {
  public:
    // Loads the library by name (beside the program first) and looks up both
    // entry points; fails when the library or one of them is missing.
    static Expected<LibraryUsbLink> Load(const std::string& fileName = kUsbLinkLibraryName);

    LibraryUsbLink() = default;
    // A moved-from link answers -1, as one that was never loaded.
    LibraryUsbLink(LibraryUsbLink&& other) noexcept;
    LibraryUsbLink& operator=(LibraryUsbLink&& other) noexcept;
    bool loaded() const { return openDev_ != nullptr && openFile_ != nullptr; }

    int OpenDev() override;
    int OpenFile(const char* pipe) override;
    void Unload() override;
    Status CheckDevice() override;
    Status DescribeOpenFailure(int savedErrno) override;
    // Sets KAVRIN_USB_DEVICE, which the library reads on each call. The
    // monitor thread calls into the library while the window's thread may
    // select, so the environment changes only while no call is in the
    // library: calls share callMutex_, this takes it alone.
    void SelectDevice(const std::string& path) override;

  private:
    // Where the library reads its USB settings: its own folder.
    std::string SettingsFolder() const;

    using OpenDevFn = int (*)();
    using OpenFileFn = int (*)(const char* pipe);
    DynamicLibrary library_;
    OpenDevFn openDev_ = nullptr;
    OpenFileFn openFile_ = nullptr;
    std::shared_mutex callMutex_;
};

}  // namespace tarvo
