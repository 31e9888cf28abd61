// Which real USB device the link library talks to, and how: the device's
// vendor:product ids, its bulk endpoints and interface, and which backend to
// use. Read from the settings file (kavrin-usb.conf beside the key file, or
// $KAVRIN_USB_CONFIG) with the environment's variables of the same names
// over it:
//
//   KAVRIN_USB_ID=VVVV:PPPP[,VVVV:PPPP...]   ids in hex
//   KAVRIN_USB_ENDPOINTS=OUT,IN              default 0x01,0x81
//   KAVRIN_USB_INTERFACE=N                   default 0
//   KAVRIN_USB_BACKEND=libusb|socket         force one; default: a configured
//                                            USB device, else the simulator
//   KAVRIN_USB_DEVICE=PATH                   the one device to use when
//                                            several are attached
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace tarvo {

inline constexpr const char* kUsbSettingsFileName = "kavrin-usb.conf";
inline constexpr const char* kUsbSettingsVariable = "KAVRIN_USB_CONFIG";
inline constexpr const char* kUsbIdVariable = "KAVRIN_USB_ID";
inline constexpr const char* kUsbEndpointsVariable = "KAVRIN_USB_ENDPOINTS";
inline constexpr const char* kUsbInterfaceVariable = "KAVRIN_USB_INTERFACE";
inline constexpr const char* kUsbBackendVariable = "KAVRIN_USB_BACKEND";
inline constexpr const char* kUsbDeviceVariable = "KAVRIN_USB_DEVICE";

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const UsbId&, const UsbId&) = default;
};

// "1a2b:3c4d"
std::string FormatUsbId(UsbId id);

enum class UsbBackend { kAuto, kLibusb, kSocket };

struct UsbSettings {
    std::vector<UsbId> ids;  // empty: no real device is configured
    std::uint8_t outEndpoint = 0x01;
    std::uint8_t inEndpoint = 0x81;
    int interfaceNumber = 0;
    UsbBackend backend = UsbBackend::kAuto;
    std::string device;  // KAVRIN_USB_DEVICE: a path of the device list, empty for none
    std::string file;    // the settings file read, empty when there was none
};

// Applies one setting to settings; the error names the key and the value
// and says what is expected.
Status ApplyUsbSetting(UsbSettings& settings, std::string_view key, std::string_view value);

// Parses the settings file's text: KEY=VALUE lines, blank lines and lines
// starting with '#' are skipped. Errors name the line.
Status ParseUsbSettings(std::string_view text, UsbSettings& settings);

// The settings file to read: $KAVRIN_USB_CONFIG when set, else
// kavrin-usb.conf in folder.
std::string UsbSettingsPath(const std::string& folder);

// Reads the settings file (a missing default file is no error: defaults
// apply; a missing $KAVRIN_USB_CONFIG is) and then the environment.
Expected<UsbSettings> LoadUsbSettings(const std::string& folder);

}  // namespace tarvo
