// Which device an update talks to, for both front ends: the reachable devices
// (USB devices with a configured id and the simulator's socket), the one an
// update would use, or that the user has to choose among several, and the
// texts that show them. The link library applies the same rule on each call
// (usblink/usb_device_list.h), so what `tarvo-cli devices` and the window
// show is what an update does.
//
//   auto settings = LoadDeviceSettings();
//   UpdateDeviceChoice choice = ChooseUpdateDevice(ListReachableDevices(*settings), *settings);
//   if (choice.state == UpdateDeviceState::kSeveral) ...;  // ask, or refuse
//
// Tests pass a made-up list instead of ListReachableDevices.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "usblink/usb_device_list.h"
#include "usblink/usb_settings.h"

namespace tarvo {

// The id in the shipped settings file, which is no real device's.
inline constexpr UsbId kPlaceholderUsbId{0xFFFF, 0xED06};

// Gives the reachable devices for the settings (ListReachableDevices, or a
// test's list).
using ReachableDeviceLister = std::function<std::vector<ReachableDevice>(const UsbSettings&)>;

// The USB settings as the link library reads them: kavrin-usb.conf beside the
// program (where the library and the key file are too), then the environment.
Expected<UsbSettings> LoadDeviceSettings();
// The settings file LoadDeviceSettings reads.
std::string DeviceSettingsPath();

enum class UpdateDeviceState {
    kNone,     // no device an update could use
    kOne,      // exactly one: usable.front()
    kSeveral,  // more than one and none chosen: the user has to choose
    kNoMatch,  // the chosen device (--device, KAVRIN_USB_DEVICE) is not among them
};

struct UpdateDeviceChoice {
    UpdateDeviceState state = UpdateDeviceState::kNone;
    std::vector<ReachableDevice> all;  // every reachable device
    // The devices an update may use by the backend setting, before the choice
    // of one narrows them.
    std::vector<ReachableDevice> candidates;
    std::vector<ReachableDevice> usable;  // after the choice: what the update would use
    std::string noMatch;                  // kNoMatch: what is missing and what is attached
    UsbBackend backend = UsbBackend::kAuto;
};

// Applies the backend setting and the chosen device (settings.device) to the
// list.
UpdateDeviceChoice ChooseUpdateDevice(std::vector<ReachableDevice> all,
                                      const UsbSettings& settings);

// One device as a front end shows it.
struct DeviceRow {
    std::string path;
    std::string backend;  // "usb" or "simulator"
    std::string id;       // "ffff:ed06"; empty for the simulator
    std::string serial;   // empty when there is none
    bool canOpen = true;
    std::string problem;     // why it cannot be opened
    bool candidate = false;  // an update may use it (by the backend setting)
    bool used = false;       // the one an update would use
};

// A row per reachable device, in the list's order.
std::vector<DeviceRow> DeviceRows(const UpdateDeviceChoice& choice);

// The rows as an aligned table with a heading line:
//   PATH  BACKEND  ID  SERIAL  OPEN  USED  (then the problem, if any)
// USED is "yes" for the device an update would use, "choose" for each of
// several to choose among, "no" otherwise; "-" stands for an empty field.
std::string FormatDeviceTable(const std::vector<DeviceRow>& rows);

// What an update would do, in one line: which device it uses, that one has to
// be chosen with --device, or why none can be used.
std::string UpdateDeviceNote(const UpdateDeviceChoice& choice);

// Why nothing was found and where to look: the ids looked for (or that none
// is set, or that the shipped placeholder is), the settings file, the
// simulator's socket and the page that explains them.
std::string NoDeviceHint(const UsbSettings& settings, const std::string& settingsPath);

// The refusal of an update that would have to choose: the candidates and how
// to name one.
std::string SeveralDevicesText(const UpdateDeviceChoice& choice);

// One device in a line for a chooser: "1-2  ffff:ed06  EDOG0002  usb".
std::string DeviceLabel(const ReachableDevice& device);

// The identity an update locks its USB device by: the chosen device
// (KAVRIN_USB_DEVICE) when there is one, a socket by its path and a USB device
// as "usb:" and its bus-port path; else the simulator's socket path.
std::string ChosenUsbDeviceIdentity();

}  // namespace tarvo
