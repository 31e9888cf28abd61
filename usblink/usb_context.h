// The one libusb context of a process (for the link library, the one of the
// library's copy), made on first use and kept for the process's life, and
// how libusb's error codes read as errno values.
#pragma once

struct libusb_context;

namespace tarvo {

// The context, or nullptr when libusb cannot start here (errno ENODEV then).
// Safe to call from any thread; the first call makes it.
libusb_context* SharedUsbContext();

// The errno value that stands for a libusb error code: LIBUSB_ERROR_ACCESS
// EACCES, _BUSY EBUSY, _NO_DEVICE and _NOT_FOUND ENODEV, _TIMEOUT ETIMEDOUT,
// _PIPE EPIPE, _NO_MEM ENOMEM, _INTERRUPTED EINTR, _INVALID_PARAM EINVAL,
// _NOT_SUPPORTED ENOTSUP, anything else EIO.
int ErrnoOfUsbError(int usbError);

}  // namespace tarvo
