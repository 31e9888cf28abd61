// A USB device opened through libusb with its interface claimed: what both
// pipes of a process share (the kernel lets one opened device claim an
// interface once). Released (interface released, device closed) when the
// object goes.
#pragma once

#include <memory>
#include <string>

#include "usblink/usb_pipe_pump.h"
#include "usblink/usb_settings.h"

struct libusb_device_handle;

namespace tarvo {

class ClaimedUsbDevice {
  public:
    // Opens the attached device at the bus-port path and claims the
    // configured interface, after checking that it holds the configured bulk
    // endpoints. The kernel's driver is detached only when one is bound.
    // Returns nullptr with errno: EACCES no permission, EBUSY another program
    // has the interface, ENODEV not attached (or gone), EINVAL the interface
    // or its endpoints are not as configured, EIO anything else.
    static std::unique_ptr<ClaimedUsbDevice> Claim(const std::string& path,
                                                   const UsbSettings& settings);
    ~ClaimedUsbDevice();
    ClaimedUsbDevice(const ClaimedUsbDevice&) = delete;
    ClaimedUsbDevice& operator=(const ClaimedUsbDevice&) = delete;

    BulkEndpoint& out() { return *out_; }
    BulkEndpoint& in() { return *in_; }

  private:
    ClaimedUsbDevice(libusb_device_handle* handle, const UsbSettings& settings);

    libusb_device_handle* handle_;
    int interfaceNumber_;
    std::unique_ptr<BulkEndpoint> out_;
    std::unique_ptr<BulkEndpoint> in_;
};

}  // namespace tarvo
