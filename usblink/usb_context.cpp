#include "usblink/usb_context.h"

#include <errno.h>
#include <libusb.h>

namespace tarvo {

libusb_context* SharedUsbContext() {
    // Made once, thread-safely, and never ended: a pipe's pump thread may
    // still use it while the process exits, and the library is never
    // unmapped (it is linked with -z nodelete).
    static libusb_context* const context = [] {
        libusb_context* made = nullptr;
        return libusb_init(&made) == LIBUSB_SUCCESS ? made : nullptr;
    }();
    if (!context)
        errno = ENODEV;
    return context;
}

int ErrnoOfUsbError(int usbError) {
    switch (usbError) {
        case LIBUSB_ERROR_ACCESS:
            return EACCES;
        case LIBUSB_ERROR_BUSY:
            return EBUSY;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return ENODEV;
        case LIBUSB_ERROR_TIMEOUT:
            return ETIMEDOUT;
        case LIBUSB_ERROR_PIPE:
            return EPIPE;
        case LIBUSB_ERROR_NO_MEM:
            return ENOMEM;
        case LIBUSB_ERROR_INTERRUPTED:
            return EINTR;
        case LIBUSB_ERROR_INVALID_PARAM:
            return EINVAL;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return ENOTSUP;
        default:
            return EIO;
    }
}

}  // namespace tarvo
