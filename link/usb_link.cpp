/*
 * Opens the USB device through two functions of a library loaded at run time, and turns a failed
 * open into a sentence for the user. The library returns just a descriptor or -1, so the reasons
 * are found by making the device choice again and comparing it with the saved errno. Opens and
 * checks share a lock that SelectDevice takes alone, because it changes the environment the
 * library reads. An unloaded link still answers: its opens return -1.
 */
#include "link/usb_link.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/program_path.h"
#include "usblink/usb_settings.h"
#include "usblink/usb_wire.h"

namespace tarvo {
namespace {

// Formats the low eight bits, so 0x81 becomes "0x81"; higher bits are dropped.
std::string HexByte(unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

// "the USB device 1-3 (ffff:ed06)" or "the simulated device at PATH".
std::string Named(const ReachableDevice& device) {
    if (device.kind == DeviceKind::kSimulator)
        return "the simulated device at " + device.path;
    return "the USB device " + device.path + " (" + FormatUsbId(device.id) + ")";
}

Error NoPermission(const ReachableDevice& device) {
    // The udev advice makes sense for real USB devices. A simulator reports its own problem, or
    // gets a general refusal when that text is empty.
    if (device.kind == DeviceKind::kSimulator)
        return Error{device.problem.empty() ? "refusing " + Named(device) : device.problem};
    return Error{"no permission to open " + Named(device) +
                 ": install the udev rule (docs/usb.md)"};
}

}  // namespace

// An empty Status means there is nothing particular to report, which is not the same as a device
// being ready: an ENODEV with no device named also ends there.
Status DescribeRefusal(const DeviceChoice& now) {
    if (now.error == EINVAL)
        return Error{now.message};
    // A device named with --device (KAVRIN_USB_DEVICE) that is not attached.
    if (now.error == ENODEV && !now.settings.device.empty())
        return Error{now.message};
    if (now.error == 0 && !now.device.canOpen)
        return NoPermission(now.device);
    return {};
}

// savedErrno belongs to the earlier open, while now is a choice made afterwards, and devices may
// have come or gone in between. The message in now is therefore used where its error agrees with
// the saved one; otherwise the text is built from what is known.
Status DescribeOpenFailure(int savedErrno, const DeviceChoice& now) {
    const bool chosen = now.error == 0;
    const bool usb = chosen && now.device.kind == DeviceKind::kUsb;
    switch (savedErrno) {
        case 0:
            return {};
        case ENOTUNIQ:
            if (now.error == ENOTUNIQ)
                return Error{now.message};
            // The open met several devices but the new choice did not, hence the past tense.
            return Error{"several devices were attached: choose one with --device PATH"};
        case EINVAL:
            if (now.error == EINVAL)
                return Error{now.message};
            // The settings were readable this time, so for a USB device the EINVAL is put down to
            // the interface or endpoint numbers, and the text shows the values in use.
            if (usb)
                return Error{Named(now.device) + " has no interface " +
                             std::to_string(now.settings.interfaceNumber) +
                             " with the bulk endpoints " + HexByte(now.settings.outEndpoint) +
                             " and " + HexByte(now.settings.inEndpoint) +
                             ": check KAVRIN_USB_INTERFACE and KAVRIN_USB_ENDPOINTS (docs/usb.md)"};
            // Cases that break out get the general sentence with the system's error text.
            break;
        case EACCES:
            if (chosen)
                return NoPermission(now.device);
            break;
        case EBUSY:
            if (usb)
                return Error{"the USB device " + now.device.path +
                             " is busy: another program has its interface"};
            if (chosen)
                return Error{Named(now.device) + " is busy: another program holds it"};
            return Error{"the USB device is busy: another program has it"};
        case ENODEV:
        case ENOENT:
        case ECONNREFUSED:
            // A device that was asked for by name gets the message that speaks of it, rather than
            // the general one about unplugging.
            if (now.error == ENODEV && !now.settings.device.empty())
                return Error{now.message};
            if (usb)
                return Error{"the USB device " + now.device.path + " is gone (unplugged)"};
            return Error{"the USB device is gone (unplugged)"};
        default:
            break;
    }
    return Error{(chosen ? Named(now.device) : std::string("the USB device")) +
                 " cannot be opened: " + std::strerror(savedErrno)};
}

bool IsUsbDevicePresent(UsbLink& link) {
    int fd = link.OpenDev();
    // -1 alone means absent. Any other negative value counts as present but is no descriptor, so
    // it is not closed.
    if (fd == -1)
        return false;
    if (fd >= 0)
        ::close(fd);
    return true;
}

Expected<LibraryUsbLink> LibraryUsbLink::Load(const std::string& fileName) {
    auto library = DynamicLibrary::Load(fileName);
    if (!library)
        return library.error();
    LibraryUsbLink link;
    link.openDev_ = library->Find<OpenDevFn>("open_dev");
    link.openFile_ = library->Find<OpenFileFn>("open_file");
    // Both entry points are required; a library with one of them is refused and the error names
    // the file.
    if (!link.loaded())
        return Error{fileName + " lacks open_dev or open_file"};
    link.library_ = std::move(*library);
    return link;
}

// The source's pointers are set to null, so its opens return -1 instead of calling into a library
// it no longer owns. The mutex stays with its object and is not locked here, so no call may be
// running on the source.
LibraryUsbLink::LibraryUsbLink(LibraryUsbLink&& other) noexcept
    : library_(std::move(other.library_)),
      openDev_(std::exchange(other.openDev_, nullptr)),
      openFile_(std::exchange(other.openFile_, nullptr)) {}

LibraryUsbLink& LibraryUsbLink::operator=(LibraryUsbLink&& other) noexcept {
    if (this != &other) {
        // Lets go of the current library before its handle is replaced. The self-assignment test
        // above keeps this from unloading the very library being assigned.
        Unload();
        library_ = std::move(other.library_);
        openDev_ = std::exchange(other.openDev_, nullptr);
        openFile_ = std::exchange(other.openFile_, nullptr);
    }
    return *this;
}

int LibraryUsbLink::OpenDev() {
    // Shared, so opens may run side by side while SelectDevice waits for them to end.
    std::shared_lock lock(callMutex_);
    return openDev_ ? openDev_() : -1;
}

int LibraryUsbLink::OpenFile(const char* pipe) {
    std::shared_lock lock(callMutex_);
    return openFile_ ? openFile_(pipe) : -1;
}

// Takes no lock, so the caller must make sure that no open is still running in the library.
void LibraryUsbLink::Unload() {
    // The entry points go first: they point into the library.
    openDev_ = nullptr;
    openFile_ = nullptr;
    library_.Unload();
}

std::string LibraryUsbLink::SettingsFolder() const {
    Dl_info info{};
    // dladdr names the file that open_dev was loaded from, so the settings are looked up beside
    // the library: "/opt/a/lib.so" gives "/opt/a". With no library, or a path without a slash, the
    // program's folder is used.
    if (openDev_ && ::dladdr(reinterpret_cast<void*>(openDev_), &info) != 0 && info.dli_fname) {
        std::string path = info.dli_fname;
        if (auto slash = path.rfind('/'); slash != std::string::npos)
            return slash == 0 ? "/" : path.substr(0, slash);
    }
    return ProgramFolder();
}

Status LibraryUsbLink::CheckDevice() {
    // The library reads the same settings and environment and lists the
    // same devices, so this is the choice it made. Under the calls' lock:
    // SelectDevice may change the environment meanwhile.
    std::shared_lock lock(callMutex_);
    return DescribeRefusal(ChooseDeviceNow(SettingsFolder()));
}

Status LibraryUsbLink::DescribeOpenFailure(int savedErrno) {
    // Nothing failed, so the devices need not be listed again.
    if (savedErrno == 0)
        return {};
    std::shared_lock lock(callMutex_);
    // The qualifier is needed: inside the class the plain name finds this member and not the free
    // function.
    return tarvo::DescribeOpenFailure(savedErrno, ChooseDeviceNow(SettingsFolder()));
}

// Sets the variable for the whole process, and it takes effect at the next open or check. An empty
// path removes the variable, so that no device is named any more. The lock is exclusive because
// changing the environment while another thread reads it is a data race.
void LibraryUsbLink::SelectDevice(const std::string& path) {
    std::unique_lock lock(callMutex_);
    if (path.empty())
        ::unsetenv(kUsbDeviceVariable);
    else
        ::setenv(kUsbDeviceVariable, path.c_str(), 1);
}

}  // namespace tarvo
