#include "cli/update_device_choice.h"

#include <stdlib.h>

#include "cli/commands.h"
#include "cli/device_json.h"
#include "cli/update_exit_codes.h"
#include "update/device_choice.h"

namespace tarvo::cli {

namespace {

void ReportDevices(const UpdateDeviceChoice& choice, Printer& printer) {
    printer.Event({{"event", "devices"}, {"devices", DeviceRowsJson(DeviceRows(choice))}});
}

}  // namespace

int ResolveUpdateDevice(const std::string& device, bool check, Printer& printer) {
    // The link library reads KAVRIN_USB_DEVICE on each call. It is set here,
    // before the library is loaded and before the update starts any thread:
    // setenv is safe only while no other thread reads the environment (the
    // interrupt watcher, already running, reads none).
    if (!device.empty())
        ::setenv(kUsbDeviceVariable, device.c_str(), 1);
    auto settings = LoadDeviceSettings();
    if (!settings) {
        printer.Error(settings.error().message);
        return kExitFailure;
    }
    const UpdateDeviceChoice choice =
        ChooseUpdateDevice(ListReachableDevices(*settings), *settings);
    switch (choice.state) {
        case UpdateDeviceState::kNoMatch:
            printer.Error(choice.noMatch + "; tarvo-cli devices lists every device");
            ReportDevices(choice, printer);
            return kExitNoDevice;
        case UpdateDeviceState::kSeveral:
            printer.Error(SeveralDevicesText(choice));
            ReportDevices(choice, printer);
            return kExitUsage;
        case UpdateDeviceState::kOne:
            // Every call of the run reaches this device, even when another
            // one is plugged in meanwhile, and the run locks it by its path.
            ::setenv(kUsbDeviceVariable, choice.usable.front().path.c_str(), 1);
            break;
        case UpdateDeviceState::kNone:
            break;
    }
    if (check) {
        const std::string note = UpdateDeviceNote(choice);
        printer.Line(note);
        printer.Event({{"event", "device"},
                       {"path", choice.state == UpdateDeviceState::kOne
                                    ? nlohmann::json(choice.usable.front().path)
                                    : nlohmann::json(nullptr)},
                       {"text", note}});
    }
    return kExitOk;
}

}  // namespace tarvo::cli
