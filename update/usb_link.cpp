/*
 * Forwards calls to entry points looked up in the loaded library, and tests for the device by
 * opening it and closing the descriptor straight away.
 */
#include "update/usb_link.h"

#include <unistd.h>

namespace tarvo {

int LibraryUsbLink::OpenDev() {
    auto openDev = library_.Find<OpenDevFunction>("open_dev");
    return openDev ? openDev() : -1;
}

int LibraryUsbLink::OpenFile(const char* pipe) {
    auto openFile = library_.Find<OpenFileFunction>("open_file");
    return openFile ? openFile(pipe) : -1;
}

bool IsUsbDevicePresent(UsbLink& link) {
    int fd = link.OpenDev();
    if (fd == -1)
        return false;
    if (fd >= 0)
        ::close(fd);
    return true;
}

}  // namespace tarvo
