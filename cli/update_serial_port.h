// The serial port of tarvo-cli update --serial, connected as the main
// window's Connect does, for the images that go over the serial line.
#pragma once

#include <cstdint>
#include <string>

#include "cli/update_printer.h"
#include "link/comm.h"
#include "platform/device_lock.h"

namespace tarvo::cli {

// Resolves entry (a device path or a "COMn" entry of tarvo-cli ports), takes
// the device's lock into lock (before the port is opened: opening it would
// already disturb a download running on it) and opens port at baud, the
// device's text going to printer. Returns 0, or the exit code after printing
// why (7 when the port cannot be had, 8 when another run holds it).
int ConnectSerialPort(const std::string& entry, std::uint32_t baud, Printer& printer,
                      DeviceLock& lock, CComm& port);

}  // namespace tarvo::cli
