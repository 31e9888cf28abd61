// tarvo-cli devices: every device the USB link can reach (USB devices with a
// configured id and the simulator's socket), whether each can be opened, and
// which one an update would use; or, with --udev-rule, the udev rule that
// lets the desktop's user open the configured devices.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/device_json.h"
#include "update/device_choice.h"
#include "usblink/udev_rule.h"

namespace tarvo::cli {

namespace {

int ListDevices(bool json) {
    auto settings = LoadDeviceSettings();
    if (!settings)
        return ReportFailure(settings.error());
    const UpdateDeviceChoice choice =
        ChooseUpdateDevice(ListReachableDevices(*settings), *settings);
    const std::vector<DeviceRow> rows = DeviceRows(choice);
    const std::string hint = NoDeviceHint(*settings, DeviceSettingsPath());
    if (json) {
        std::printf("%s\n", DeviceRowsJson(rows)
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                .c_str());
        if (rows.empty())
            std::fprintf(stderr, "tarvo-cli: no device found\n%s\n", hint.c_str());
        return kExitOk;
    }
    if (rows.empty()) {
        std::printf("no device found\n%s\n", hint.c_str());
        return kExitOk;
    }
    std::printf("%s%s\n", FormatDeviceTable(rows).c_str(), UpdateDeviceNote(choice).c_str());
    return kExitOk;
}

int PrintUdevRule() {
    auto settings = LoadDeviceSettings();
    if (!settings)
        return ReportFailure(settings.error());
    auto rule = FormatUdevRule(settings->ids);
    if (!rule)
        return ReportFailure(DeviceSettingsPath() + ": " + rule.error().message);
    std::printf("%s", rule->c_str());
    return kExitOk;
}

}  // namespace

void AddDevicesCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "devices",
        "List every device an update can reach: USB devices with a configured id (KAVRIN_USB_ID) "
        "by bus-port path, and the simulator by its socket path; with the id, serial number, "
        "backend, whether it can be opened (and why not), and which one an update would use. "
        "Exit code 0, also when none is found");
    auto json = std::make_shared<bool>(false);
    auto udevRule = std::make_shared<bool>(false);
    auto* jsonFlag = command->add_flag(
        "--json", *json,
        "Print the list as a JSON array of objects (path, backend, id, serial, can_open, "
        "problem, usable, used)");
    command
        ->add_flag("--udev-rule", *udevRule,
                   "Print the udev rule that lets the desktop's user open the configured devices "
                   "(see docs/usb.md)")
        ->excludes(jsonFlag);
    command->callback([json, udevRule, &context] {
        context.exitCode = *udevRule ? PrintUdevRule() : ListDevices(*json);
    });
}

}  // namespace tarvo::cli
