// tarvo-udev-rule SETTINGS OUTPUT: a build step that writes the udev rule for
// the ids of a USB settings file (kavrin-usb.conf), the same text as
// `tarvo-cli devices --udev-rule`. Reads only the file, never the
// environment, so the build's rule follows the shipped settings.
#include <cstdio>
#include <span>
#include <string>

#include "platform/file_io.h"
#include "usblink/udev_rule.h"
#include "usblink/usb_settings.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "tarvo-udev-rule: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Fail("usage: tarvo-udev-rule SETTINGS OUTPUT");
    const std::string settingsPath = argv[1];
    auto bytes = tarvo::ReadWholeFile(settingsPath, 1 << 20);
    if (!bytes)
        return Fail(bytes.error().message);
    tarvo::UsbSettings settings;
    auto parsed = tarvo::ParseUsbSettings(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), settings);
    if (!parsed)
        return Fail(settingsPath + ": " + parsed.error().message);
    auto rule = tarvo::FormatUdevRule(settings.ids);
    if (!rule)
        return Fail(settingsPath + ": " + rule.error().message);
    auto written = tarvo::WriteWholeFile(
        argv[2], std::span(reinterpret_cast<const std::uint8_t*>(rule->data()), rule->size()));
    if (!written)
        return Fail(written.error().message);
    return 0;
}
