// tarvo-cli update on a device: the USB link, the serial port, the run and
// its exit code.
#include <optional>

#include "cli/commands.h"
#include "cli/update_device.h"
#include "cli/update_exit_codes.h"
#include "cli/update_host.h"
#include "cli/update_progress.h"
#include "cli/update_serial_port.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "link/usb_link.h"
#include "platform/device_lock.h"
#include "update/update_interrupt_note.h"
#include "update/update_texts.h"
#include "update/update_workflow.h"

namespace tarvo::cli {

int UpdateDevice(const UpdateOptions& options, ModelKeyStore& keys, Printer& printer,
                 InterruptNote& interruptNote) {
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

}  // namespace tarvo::cli
