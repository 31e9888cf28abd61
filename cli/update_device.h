// tarvo-cli update on a device, after the options, the keys and the package
// path are settled: the USB link, the serial port, the run and its exit code.
// The Windows build has no device links yet: its update_device_win.cpp says so.
#pragma once

#include "cli/update_options.h"
#include "cli/update_printer.h"
#include "package/model_key_store.h"
#include "platform/interrupt_note.h"

namespace tarvo::cli {

// Runs the update; returns the exit code.
int UpdateDevice(const UpdateOptions& options, ModelKeyStore& keys, Printer& printer,
                 InterruptNote& interruptNote);

}  // namespace tarvo::cli
