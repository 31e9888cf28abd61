/*
 * Opens the serial port for an update and passes on what the device says to the printer. The steps
 * depend on their order: resolve the entry, take the device's lock, set up the port, then open it.
 * Each failure is printed and returned as an exit code.
 */
#include "cli/update_serial_port.h"

#include "cli/commands.h"
#include "cli/update_exit_codes.h"
#include "update/com_ports.h"
#include "update/update_texts.h"

namespace tarvo::cli {

namespace {

// What the device says; control bytes (such as its answer to the end mark)
// stay off the terminal.
std::string Printable(const char* text) {
    std::string shown;
    for (const char* c = text; *c; ++c) {
        // Unsigned, so that bytes from 0x80 up pass the test; as signed characters they would be
        // negative and dropped.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 || *c == '\r' || *c == '\n' || *c == '\t')
            shown += *c;
    }
    return shown;
}

}  // namespace

int ConnectSerialPort(const std::string& entry, std::uint32_t baud, Printer& printer,
                      DeviceLock& lock, CComm& port) {
    auto device = ResolveSerialPort(entry, ListSerialPorts());
    if (!device) {
        printer.Error(std::string(kFailConnectText) + "\n" + device.error().message);
        return kExitSerialFailed;
    }
    DeviceLockAttempt attempt = TryLockDevice(*device);
    if (attempt.state != DeviceLockState::kTaken) {
        printer.Error(attempt.message);
        const int exitCode =
            attempt.state == DeviceLockState::kBusy ? kExitDeviceBusy : kExitFailure;
        printer.Event({{"event", "summary"}, {"text", ""}, {"exit_code", exitCode}});
        return exitCode;
    }
    // The caller owns the lock from here on, so it outlives this function and stays held even when
    // the open below fails.
    lock = std::move(attempt.lock);
    port.SetPortParams(static_cast<std::uint8_t>(PortNumberOfEntry(entry)), baud, 8, kOneStopBit,
                       kNoParity);
    port.SetDevicePath(*device);
    // The sink holds a reference to the printer, which must outlive the port's use of it.
    port.SetTextSink([&printer](const char* text, int) {
        const std::string shown = Printable(text);
        if (!shown.empty()) {
            printer.Text(shown);
            printer.Event({{"event", "serial_text"}, {"text", shown}});
        }
        return 0;
    });
    if (!port.Open()) {
        printer.Error(std::string(kFailConnectText) + "\n" + port.lastError());
        return kExitSerialFailed;
    }
    return kExitOk;
}

}  // namespace tarvo::cli
