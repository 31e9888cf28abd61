// The machine's serial ports, numbered as COM ports: our stand-in for the
// system's list of serial ports. Devices named in TARVO_SERIAL_PORTS
// (colon-separated paths; how the simulator's pty is offered) come first in
// the order given, then the system's ttys that belong to a device
// (/sys/class/tty/<name>/device exists: ttyS*, ttyUSB*, ttyACM*, ...) in
// name order. The n-th device is COM<n>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

struct SerialPortEntry {
    unsigned number = 0;  // 1 ... 255
    std::string device;   // its path, e.g. /dev/ttyUSB0
    std::string Name() const { return "COM" + std::to_string(number); }
    // "COM<n> (<device>)": the text of the COM port list.
    std::string Text() const { return Name() + " (" + device + ")"; }
};

inline constexpr unsigned kMaxSerialPorts = 255;

// Lists the ports from sysfsRoot (normally /sys/class/tty) and the
// colon-separated extraPaths; a device named twice is listed once.
std::vector<SerialPortEntry> ListSerialPortsFrom(const std::string& sysfsRoot,
                                                 const std::string& extraPaths);

// The ports of this machine now.
std::vector<SerialPortEntry> ListSerialPorts();

// The device of COM port number, if there is one.
std::optional<std::string> SerialPortDevice(unsigned number);

}  // namespace tarvo
