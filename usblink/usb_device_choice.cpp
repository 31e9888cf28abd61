/*
 * Turns settings and a device listing into one device, or an errno value with a message. The
 * lister's result passes through UsableDevices, and the number left decides.
 */
#include "usblink/usb_device_choice.h"

#include <errno.h>

namespace tarvo {

std::string DevicePaths(const std::vector<ReachableDevice>& devices) {
    std::string text;
    for (const auto& device : devices)
        text += (text.empty() ? "" : ", ") + device.path;
    return text;
}

DeviceChoice ChooseDevice(const Expected<UsbSettings>& settings, const DeviceLister& lister) {
    DeviceChoice choice;
    if (!settings) {
        choice.error = EINVAL;
        choice.message = settings.error().message;
        return choice;
    }
    choice.settings = *settings;
    UsbSettings listed = *settings;
    // Only this copy loses its ids; choice.settings and the filtering below use the settings as
    // read.
    if (listed.backend == UsbBackend::kSocket)
        listed.ids.clear();
    auto usable = UsableDevices(lister(listed), *settings);
    // This fails only when a named device is not among the usable ones; an empty list with no name
    // set is a success, handled below.
    if (!usable) {
        choice.error = ENODEV;
        choice.message = usable.error().message;
        return choice;
    }
    choice.usable = std::move(*usable);
    if (choice.usable.empty()) {
        choice.error = ENODEV;
        choice.message = "no device is attached";
    } else if (choice.usable.size() > 1) {
        choice.error = ENOTUNIQ;
        choice.message = "several devices are attached (" + DevicePaths(choice.usable) +
                         "): choose one with --device PATH";
    } else {
        choice.device = choice.usable.front();
    }
    return choice;
}

DeviceChoice ChooseDeviceNow(const std::string& settingsFolder) {
    return ChooseDevice(LoadUsbSettings(settingsFolder), ListReachableDevices);
}

}  // namespace tarvo
