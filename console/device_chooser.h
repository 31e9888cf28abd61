// The small chooser the main window shows when several devices could be
// updated: one line per device (path, id, serial number, backend).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "usblink/usb_device_list.h"

class QWidget;

namespace tarvo {

// The chosen device's path, or none when the user cancels.
std::optional<std::string> ChooseDeviceDialog(QWidget* owner,
                                              const std::vector<ReachableDevice>& devices);

}  // namespace tarvo
