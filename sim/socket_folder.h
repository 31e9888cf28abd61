// The private folder of the default USB socket: made by the device when
// missing, and refused when it is not ours alone.
#pragma once

#include <string>

#include "platform/expected.h"

namespace tarvo::sim {

// Creates folder with mode 0700 (whatever the umask) when it is missing, then
// checks it as the host will (usblink/usb_wire.h, CheckUsbSocketFolder): a
// folder that is a symbolic link, belongs to another user or is open to
// others is refused, with the reason, and left as it is.
Status PrepareUsbSocketFolder(const std::string& folder);

}  // namespace tarvo::sim
