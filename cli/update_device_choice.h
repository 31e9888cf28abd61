// The USB device of tarvo-cli update, chosen before anything is unpacked or
// sent: the only device an update could use, the one --device names, or a
// refusal that lists them when several are attached and none is named.
#pragma once

#include <string>

#include "cli/update_printer.h"

namespace tarvo::cli {

// Sets KAVRIN_USB_DEVICE to the device the run is to use (device, when not
// empty, names it) and returns kExitOk; or prints why not and returns the
// exit code: 2 when several devices could be used and none is named, 3 when
// the named one is not attached, 1 when the USB settings cannot be read. No
// device at all is left to the run, which says so. With check, also says
// which device the update would use.
int ResolveUpdateDevice(const std::string& device, bool check, Printer& printer);

}  // namespace tarvo::cli
