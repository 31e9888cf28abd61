// The USB device of tarvo-cli update, in the Windows build: it reaches no
// device yet (docs/windows.md), so there is nothing to choose; naming one is
// refused.
#include "cli/commands.h"
#include "cli/update_device_choice.h"

namespace tarvo::cli {

int ResolveUpdateDevice(const std::string& device, bool /*check*/, Printer& printer) {
    if (device.empty())
        return kExitOk;
    printer.Error(
        "this Windows build cannot reach a device yet (no USB or serial link): --device " + device +
        " cannot be used; update a device with the Linux build");
    return kExitFailure;
}

}  // namespace tarvo::cli
