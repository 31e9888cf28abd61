/*
 * Loads the USB link library, finds its two C entry points and calls them through the saved
 * pointers. A link that never loaded has null pointers and answers no device, or -1 for a pipe.
 */
#include "link/usb_link_library.h"

#include <unistd.h>

#include "usblink/usb_wire.h"

namespace tarvo {

Expected<UsbLinkLibrary> UsbLinkLibrary::Load() {
    auto library = DynamicLibrary::Load(kUsbLinkLibraryName);
    if (!library)
        return library.error();
    UsbLinkLibrary link;
    link.openDev_ = library->Find<OpenDevFn>("open_dev");
    link.openFile_ = library->Find<OpenFileFn>("open_file");
    if (!link.loaded())
        return Error{std::string(kUsbLinkLibraryName) + " lacks open_dev or open_file"};
    // The pointers lead into the loaded library, so its handle has to stay with them in the link.
    link.library_ = std::move(*library);
    return link;
}

bool UsbLinkLibrary::DevicePresent() const {
    if (!openDev_)
        return false;
    int handle = openDev_();
    if (handle < 0)
        return false;
    ::close(handle);
    return true;
}

int UsbLinkLibrary::OpenPipe(const char* pipeName) const {
    return openFile_ ? openFile_(pipeName) : -1;
}

Status UsbLinkLibrary::CheckDevice() const {
    // The library reads the same environment, so this is the socket it refused.
    return CheckUsbDevice(UsbSocketPath());
}

}  // namespace tarvo
