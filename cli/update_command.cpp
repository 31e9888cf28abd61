// tarvo-cli update: the same update run as the main window's "更新" button,
// from a terminal, with a progress bar, or one JSON object per event. This
// file wires the command: its options, the keys, the link, the serial port,
// the run and its exit code.
#include <optional>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/update_check.h"
#include "cli/update_device.h"
#include "cli/update_exit_codes.h"
#include "cli/update_host.h"
#include "cli/update_options.h"
#include "cli/update_printer.h"
#include "cli/update_progress.h"
#include "cli/update_serial_port.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "link/usb_link.h"
#include "package/model_key_store.h"
#include "package/package_format.h"
#include "platform/device_lock.h"
#include "platform/program_path.h"
#include "update/update_interrupt_note.h"
#include "update/update_texts.h"
#include "update/update_workflow.h"

namespace tarvo::cli {

namespace {

int RunUpdateCommand(UpdateOptions options, InterruptNote& interruptNote) {
    interruptNote.Set(options.check
                          ? "interrupted while checking the package: the device was not changed"
                          : "interrupted before the download: the device was not changed");
    if (!options.voice && !options.map && !options.software)
        options.voice = options.map = options.software = true;
    if (options.package.empty())
        options.package = ProgramFolder() + "/" + kPackageFileName;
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

    auto link = LibraryUsbLink::Load();
    if (!link) {
        printer.Error(std::string(kNoDeviceText) + "\n" + link.error().message);
        return kExitNoDevice;
    }
    // What a signal would interrupt, kept current from the run's events.
    UpdateInterruptNote note(
        [&interruptNote](const std::string& text) { interruptNote.Set(text); });
    CliUpdateHost host(*link, printer, note);

    // The serial device's lock, held until the serial downloads, which go on
    // after the run, have ended; the port, connected as the main window's
    // Connect does.
    DeviceLock serialLock;
    CComm port;
    SerialProgress serialProgress(printer, note);
    std::optional<UartDownloadQueue> downloads;
    if (!options.serial.empty()) {
        if (int failed = ConnectSerialPort(options.serial, options.baud, printer, serialLock, port);
            failed != kExitOk)
            return failed;
        downloads.emplace(port, serialProgress);
        host.UseSerial(port, *downloads, serialProgress);
    }

    UpdateRequest request{options.voice, options.map, options.software, options.model,
                          options.package};
    note.OnRunStarted();
    UpdateResult result = RunUpdate(host, request, keys);
    note.OnRunEnded();
    // The warnings of the other early ends carry their reason already.
    if (result.outcome == UpdateOutcome::kPackageMismatch && !result.detail.empty())
        printer.Error(result.detail);
    if (downloads)
        downloads->WaitUntilIdle();  // every serial download started ends before the command
    int exitCode = ExitCodeOf(result, host.sessionStarts());
    if (exitCode == kExitOk && serialProgress.failed())
        exitCode = kExitSerialFailed;
    downloads.reset();
    port.Close();
    const bool completed = result.outcome == UpdateOutcome::kCompleted;
    printer.Event({{"event", "summary"},
                   {"text", completed ? host.lastMessage() : std::string()},
                   {"exit_code", exitCode}});
    return exitCode;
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
                        "Update package (default: qmzt.dll beside the program)");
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
