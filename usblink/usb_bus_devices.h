// The attached USB devices whose id is configured, found through libusb.
#pragma once

#include <vector>

#include "usblink/usb_device_list.h"

namespace tarvo {

// In bus-port order; each with its serial number when it can be read, and
// canOpen false with the reason when we may not open it.
std::vector<ReachableDevice> ListUsbBusDevices(const UsbSettings& settings);

}  // namespace tarvo
