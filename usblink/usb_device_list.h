// Every device the link can reach: the attached USB devices with a configured
// id (found through libusb) and the simulator's socket, and which of them an
// update uses. The link library and the front ends share this list, so
// `tarvo-cli devices`, the window's choice and the library agree.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"
#include "usblink/usb_settings.h"

namespace tarvo {

enum class DeviceKind { kUsb, kSimulator };

struct ReachableDevice {
    DeviceKind kind = DeviceKind::kUsb;
    // How to name it with --device / KAVRIN_USB_DEVICE: the bus-port path
    // ("1-3.2") of a USB device, the socket path of the simulator.
    std::string path;
    UsbId id{};           // USB only
    std::string serial;   // USB only; empty when the device has none or cannot be opened
    bool canOpen = true;  // false: we may not open it (problem says why)
    std::string problem;  // e.g. "no permission to open the device (install the udev rule)"
};

// "usb" or "simulator"
const char* DeviceKindName(DeviceKind kind);

// Every reachable device of both kinds, whatever the backend setting: USB
// devices with a configured id in bus-port order, then the simulator when
// something answers at its socket (a socket that is refused is listed with
// canOpen false and the refusal as its problem).
std::vector<ReachableDevice> ListReachableDevices(const UsbSettings& settings);

// The devices an update may use, by the backend setting: a forced backend
// gives its own kind only; otherwise the USB devices when there are any, else
// the simulator. settings.device, when set, narrows the list to that path
// (an error names it and lists what is attached when it is not among them).
Expected<std::vector<ReachableDevice>> UsableDevices(const std::vector<ReachableDevice>& all,
                                                     const UsbSettings& settings);

}  // namespace tarvo
