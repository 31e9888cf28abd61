#include "link/usb_link.h"

#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "usblink/usb_settings.h"
#include "usblink/usb_wire.h"

namespace tarvo {

bool IsUsbDevicePresent(UsbLink& link) {
    int fd = link.OpenDev();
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
    if (!link.loaded())
        return Error{fileName + " lacks open_dev or open_file"};
    link.library_ = std::move(*library);
    return link;
}

LibraryUsbLink::LibraryUsbLink(LibraryUsbLink&& other) noexcept
    : library_(std::move(other.library_)),
      openDev_(std::exchange(other.openDev_, nullptr)),
      openFile_(std::exchange(other.openFile_, nullptr)) {}

LibraryUsbLink& LibraryUsbLink::operator=(LibraryUsbLink&& other) noexcept {
    if (this != &other) {
        Unload();
        library_ = std::move(other.library_);
        openDev_ = std::exchange(other.openDev_, nullptr);
        openFile_ = std::exchange(other.openFile_, nullptr);
    }
    return *this;
}

int LibraryUsbLink::OpenDev() {
    std::shared_lock lock(callMutex_);
    return openDev_ ? openDev_() : -1;
}

int LibraryUsbLink::OpenFile(const char* pipe) {
    std::shared_lock lock(callMutex_);
    return openFile_ ? openFile_(pipe) : -1;
}

void LibraryUsbLink::Unload() {
    // The entry points go first: they point into the library.
    openDev_ = nullptr;
    openFile_ = nullptr;
    library_.Unload();
}

Status LibraryUsbLink::CheckDevice() {
    // The library reads the same environment, so this is the socket it refused.
    std::shared_lock lock(callMutex_);
    return CheckUsbDevice(UsbSocketPath());
}

void LibraryUsbLink::SelectDevice(const std::string& path) {
    std::unique_lock lock(callMutex_);
    if (path.empty())
        ::unsetenv(kUsbDeviceVariable);
    else
        ::setenv(kUsbDeviceVariable, path.c_str(), 1);
}

}  // namespace tarvo
