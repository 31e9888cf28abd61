// The udev rule that lets the user at the desktop open the configured USB
// devices without root: one line per vendor:product id, tagged "uaccess" so
// that logind hands the device node to the seat's user. The build writes it
// from the shipped settings (70-tarvo-edog.rules beside the build's programs,
// installed to lib/udev/rules.d) and `tarvo-cli devices --udev-rule` prints it
// for the settings in force, both through FormatUdevRule.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"
#include "usblink/usb_settings.h"

namespace tarvo {

// Its number keeps it before the rules that apply the "uaccess" tag (73).
inline constexpr const char* kUdevRuleFileName = "70-tarvo-edog.rules";

// The rule's text: a comment header, then for each id
//   SUBSYSTEM=="usb", ATTRS{idVendor}=="ffff", ATTRS{idProduct}=="ed06", TAG+="uaccess"
// Fails when ids is empty: there is nothing to let the user open.
Expected<std::string> FormatUdevRule(const std::vector<UsbId>& ids);

}  // namespace tarvo
