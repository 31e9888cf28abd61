#include "usblink/usb_wire.h"

#include <unistd.h>

#include <cstdlib>

namespace tarvo {

std::string UsbSocketPath() {
    const char* configured = std::getenv(kUsbSocketVariable);
    if (configured && *configured)
        return configured;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "/tmp";
    return folder + "/kavrin-usb-" + std::to_string(::getuid()) + ".sock";
}

}  // namespace tarvo
