// The pipes of USB devices that this process has open, each pumped by a
// thread (usb_pipe_pump.h). The pipes of one device share one claimed
// device, counted by its running pumps: the first pipe claims the interface,
// and when the last pump has ended (its caller closed the pipe, or the
// device went) the interface is released and the device closed, so the
// device sees its pipes close between two downloads.
//
// The threads are detached and say under the hub's lock when they have
// finished; one that is still running when the process exits is simply ended
// with it (the library is linked with -z nodelete, so no thread ever runs
// unmapped code after the library is closed).
#pragma once

#include <string>

#include "usblink/usb_settings.h"

namespace tarvo {

enum class UsbPipeDirection { kHostToDevice, kDeviceToHost };

// The caller's descriptor of a new pipe to the USB device at the bus-port
// path, or -1 with errno (ClaimedUsbDevice::Claim's values, or the error of
// making the socket pair or the thread).
int OpenUsbPipe(const std::string& path, const UsbSettings& settings, UsbPipeDirection direction);

}  // namespace tarvo
