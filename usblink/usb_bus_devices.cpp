#include "usblink/usb_bus_devices.h"

namespace tarvo {

// Enumeration through libusb comes with the libusb backend.
std::vector<ReachableDevice> ListUsbBusDevices(const UsbSettings&) {
    return {};
}

}  // namespace tarvo
