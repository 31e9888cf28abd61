// Which device the link library talks to: the one usable device of the list
// (usb_device_list.h) under the settings, or why there is none to use. The
// library chooses on each call, and the host asks the same question again
// to explain a refusal in words.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "usblink/usb_device_list.h"
#include "usblink/usb_settings.h"

namespace tarvo {

struct DeviceChoice {
    // 0 when device is the one to use, else the errno value that says why
    // not: EINVAL the settings cannot be read, ENODEV no device (or not the
    // one KAVRIN_USB_DEVICE names), ENOTUNIQ several and none chosen.
    int error = 0;
    std::string message;  // why, when error is not 0
    UsbSettings settings;
    std::vector<ReachableDevice> usable;  // the devices the choice was made from
    ReachableDevice device;               // the chosen one, when error is 0
};

using DeviceLister = std::function<std::vector<ReachableDevice>(const UsbSettings&)>;

// Chooses among the devices lister finds: UsableDevices' rule, and exactly
// one of them. A forced socket backend asks the lister for no USB devices
// (their ids are left out), so libusb is not started for nothing.
DeviceChoice ChooseDevice(const Expected<UsbSettings>& settings, const DeviceLister& lister);

// The same with the settings of folder (usb_settings.h) and the devices
// attached now (ListReachableDevices).
DeviceChoice ChooseDeviceNow(const std::string& settingsFolder);

// "1-1, 1-2"
std::string DevicePaths(const std::vector<ReachableDevice>& devices);

}  // namespace tarvo
