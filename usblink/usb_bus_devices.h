// The attached USB devices whose id is configured, found through libusb.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "usblink/usb_device_list.h"

struct libusb_context;
struct libusb_device;

namespace tarvo {

// What a device that exists but may not be opened is told apart by.
inline constexpr const char* kUsbNoPermissionProblem =
    "no permission to open the device (install the udev rule, see docs/usb.md)";

// In bus-port order; each with its serial number when it can be read, and
// canOpen false with the reason when we may not open it. Empty when no id is
// configured or libusb cannot start.
std::vector<ReachableDevice> ListUsbBusDevices(const UsbSettings& settings);

// The sysfs name of a device's place on the bus: "1-3" for port 3 of bus 1,
// "1-3.2" for port 2 of the hub there. Empty for a root hub (no ports).
std::string FormatBusPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports);

// The attached device with a configured id at that bus-port path, with a
// reference the caller drops (libusb_unref_device), or nullptr.
libusb_device* FindUsbBusDevice(libusb_context* context, const std::string& path,
                                const std::vector<UsbId>& ids);

}  // namespace tarvo
