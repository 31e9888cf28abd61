/*
 * Builds the rule text in memory from a fixed comment header and one formatted line per id, in the
 * order given; writing or printing it is left to the caller.
 */
#include "usblink/udev_rule.h"

#include <cstdio>

namespace tarvo {

Expected<std::string> FormatUdevRule(const std::vector<UsbId>& ids) {
    if (ids.empty())
        return Error{std::string("no USB device id is configured: set ") + kUsbIdVariable +
                     "=VVVV:PPPP in " + kUsbSettingsFileName +
                     " or in the environment (the id lsusb shows for the device)"};
    std::string text =
        "# Lets the user at the desktop open the edog devices Tarvo updates over USB,\n"
        "# without root. Made from KAVRIN_USB_ID; install it with\n"
        "#   sudo cp 70-tarvo-edog.rules /etc/udev/rules.d/\n"
        "#   sudo udevadm control --reload\n"
        "# and plug the device in again.\n";
    for (const UsbId& id : ids) {
        // Four hex digits per id make a line of 84 characters with its newline. The zero padding
        // matters because udev compares text: 3 must appear as 0003.
        char line[128];
        std::snprintf(line, sizeof line,
                      "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", "
                      "TAG+=\"uaccess\"\n",
                      id.vendor, id.product);
        text += line;
    }
    return text;
}

}  // namespace tarvo
