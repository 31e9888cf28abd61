// tarvo-cli update on a device, in the Windows build: the USB and serial
// links are not part of it yet, so only --check runs (docs/windows.md).
#include "cli/commands.h"
#include "cli/update_device.h"

namespace tarvo::cli {

int UpdateDevice(const UpdateOptions& /*options*/, ModelKeyStore& /*keys*/, Printer& printer,
                 InterruptNote& /*interruptNote*/) {
    printer.Error(
        "this Windows build cannot reach a device yet (no USB or serial link): "
        "update --check checks a package; update a device with the Linux build");
    return kExitFailure;
}

}  // namespace tarvo::cli
