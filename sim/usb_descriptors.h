// What the emulated USB device says about itself: its standard descriptors
// (a vendor-class device with one configuration, one interface, a bulk OUT
// and a bulk IN endpoint of 64-byte packets, as the link library expects),
// the answers to GET_DESCRIPTOR control requests, and its entry in the
// emulated sysfs (the device record the emulation library reads).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usblink/usb_settings.h"

namespace tarvo::sim {

inline constexpr std::uint16_t kUsbLanguageEnglishUs = 0x0409;
inline constexpr const char* kEmulatedManufacturer = "Tarvo";
inline constexpr const char* kEmulatedProduct = "edog-sim emulated device";

struct EmulatedUsbIdentity {
    UsbId id;
    std::uint8_t outEndpoint = 0x01;
    std::uint8_t inEndpoint = 0x81;
    std::uint8_t interfaceNumber = 0;
    std::string serial;  // "EDOG0001"
};

// Where the device sits: bus 1, a port of the root hub, its address there.
struct EmulatedUsbPlace {
    unsigned bus = 1;
    unsigned port = 1;
    unsigned address = 2;
};

// The 18-byte device descriptor.
std::vector<std::uint8_t> DeviceDescriptor(const EmulatedUsbIdentity& identity);
// The configuration descriptor with its interface and endpoint descriptors.
std::vector<std::uint8_t> ConfigurationDescriptor(const EmulatedUsbIdentity& identity);
// String descriptor index: 0 the languages, 1 manufacturer, 2 product, 3
// serial number; nothing for another index.
std::optional<std::vector<std::uint8_t>> StringDescriptor(const EmulatedUsbIdentity& identity,
                                                          std::uint8_t index);

// The data stage of a control request given by its 8-byte setup packet, at
// most wLength bytes; nothing for a request the device does not know (it
// stalls). The device answers GET_DESCRIPTOR for its device, configuration
// and string descriptors.
std::optional<std::vector<std::uint8_t>> AnswerControlRequest(
    const EmulatedUsbIdentity& identity, std::span<const std::uint8_t, 8> setup);

// "/dev/bus/usb/001/002"
std::string UsbDeviceNode(const EmulatedUsbPlace& place);
// "1-1": the bus-port path of the device in sysfs.
std::string UsbPortPath(const EmulatedUsbPlace& place);
// The device's sysfs path, "/sys/devices/.../usb1/1-1".
std::string UsbSysfsPath(const EmulatedUsbPlace& place);
// The device record for the emulated sysfs: its path, device node, udev
// properties and attributes, the binary "descriptors" attribute included.
std::string UsbDeviceRecord(const EmulatedUsbIdentity& identity, const EmulatedUsbPlace& place);

}  // namespace tarvo::sim
