#include "update/fixed_usb_link.h"

#include <fcntl.h>

namespace tarvo {

int FixedUsbLink::OpenDev() {
    // Any open descriptor stands for the device; the caller closes it.
    return present_ ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
}

}  // namespace tarvo
