// tarvo-cli update: the same update run as the main window's "更新" button,
// from a terminal, with a progress bar, or one JSON object per event. This
// file wires the command: its options, the keys and the package check; the
// run on a device is update_device.cpp.
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/update_check.h"
#include "cli/update_device.h"
#include "cli/update_device_choice.h"
#include "cli/update_exit_codes.h"
#include "cli/update_options.h"
#include "cli/update_package.h"
#include "cli/update_printer.h"
#include "package/model_key_store.h"
#include "package/package_format.h"
#include "platform/program_path.h"

namespace tarvo::cli {

namespace {

int RunUpdateCommand(UpdateOptions options, InterruptNote& interruptNote) {
    interruptNote.Set(options.check
                          ? "interrupted while checking the package: the device was not changed"
                          : "interrupted before the download: the device was not changed");
    if (!options.voice && !options.map && !options.software)
        options.voice = options.map = options.software = true;
    // A package that is missing or cannot be read is the user's to fix, found
    // before anything else is tried (exit 1); the mismatch text (exit 4)
    // stays for one made for another model.
    auto package = ChoosePackage(options.package, ProgramFolder());
    if (Status readable = package ? CheckPackageReadable(*package) : Status(package.error());
        !readable) {
        Printer(options.json).Error(readable.error().message);
        return kExitFailure;
    }
    options.package = *package;
    ModelKeyStore keys;
    std::vector<std::string> keyWarnings;
    if (!LoadModelKeys(keys, &keyWarnings))
        return kExitFailure;
    Printer printer(options.json);
    for (const std::string& warning : keyWarnings)
        printer.Event({{"event", "message"}, {"kind", "warning"}, {"text", warning}});
    // Before anything is unpacked or locked: which device, or why none.
    if (int refused = ResolveUpdateDevice(options.device, options.check, printer);
        refused != kExitOk)
        return refused;
    if (options.check) {
        auto selected = keys.SelectModelKeys(options.model);
        if (!selected)
            return ReportFailure(selected.error());
        return CheckPackage(options, selected->modelKey, printer);
    }
    return UpdateDevice(options, keys, printer, interruptNote);
}

}  // namespace

void AddUpdateCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "update",
        "Update the device from an update package (the voice, map and software images; all three "
        "when none is chosen). With several devices attached, --device PATH names the one to "
        "update (tarvo-cli devices lists them).\nExit codes: 0 every selected stage succeeded, 1 "
        "failure, 2 usage (also: several devices and no --device), 3 no device (or none at the "
        "--device path), 4 package does not match or one of its images is damaged, 5 device "
        "refused the handshake, 6 transfer failed, "
        "7 serial download failed (the port could not be connected, was not given for an image "
        "that goes over the serial line, or a serial download ended early), 8 device is busy "
        "(another update is running on it; the message names its pid)");
    auto options = std::make_shared<UpdateOptions>();
    command->add_flag("--voice", options->voice, "Update the voice data (edogvoice.hdr)");
    command->add_flag("--map", options->map, "Update the map database (edogmap.hdr)");
    command->add_flag("--software", options->software,
                      "Update the device software (edogsoftware.hdr)");
    command->add_option("--model", options->model, "Model index 0-10")
        ->check(CLI::Range(0, kModelCount - 1))
        ->capture_default_str();
    command->add_option("--package", options->package,
                        "Update package (default: ./qmzt.dll, else qmzt.dll beside the program)");
    command->add_flag(
        "--check", options->check,
        "Unpack and show what would be sent over which link, without touching the device");
    command->add_flag("--json", options->json, "Print one JSON object per event");
    command->add_option("--device", options->device,
                        "The device to update when several are attached: its PATH as tarvo-cli "
                        "devices shows it (a USB bus-port path, or the simulator's socket path)");
    command->add_option("--serial", options->serial,
                        "Connect this serial port for images that go over the serial line: a "
                        "device path or a COMn entry of tarvo-cli ports");
    command->add_option("--baud", options->baud, "Baud rate of the serial port")
        ->check(CLI::IsMember({115200u, 57600u}))
        ->capture_default_str();
    command->callback([options, &context] {
        context.exitCode = RunUpdateCommand(*options, context.interruptNote);
    });
}

}  // namespace tarvo::cli
