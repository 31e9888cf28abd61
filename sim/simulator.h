// edog-sim's event loop: the USB socket (or the emulated USB devices), the
// serial pty, the control inputs (signals delivered through a pipe, commands
// on stdin), the command run with the emulated device and the timers, all in
// one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "sim/uart_loader.h"
#include "sim/usb_device.h"
#include "usblink/usb_settings.h"

namespace tarvo::sim {

struct SimOptions {
    std::string socketPath;
    std::string flashFolder = "edog-flash";
    std::string keyFile;  // empty: $TARVO_KEYS or the file beside the program
    int model = kDefaultModelIndex;
    bool serial = false;
    bool startDetached = false;
    std::uint64_t usbRate = 0;     // bytes per second, 0 = unpaced
    std::uint64_t serialRate = 0;  // bytes per second, 0 = unpaced
    unsigned monitorIntervalMs = 500;
    bool wrongKey = false;
    bool noReply = false;
    std::optional<std::uint64_t> detachAfter;
    UartLoaderOptions uart;
    // Emulated USB devices for libusb hosts instead of the socket; their id,
    // endpoints and interface come from the link library's USB settings (the
    // file in usbSettingsFolder, empty: beside the program, and the
    // environment), the id from usbId when given.
    bool usbEmulation = false;
    unsigned usbDevices = 1;
    std::optional<UsbId> usbId;
    std::string usbSettingsFolder;
    // Run with the emulated devices attached; the simulator ends with it.
    std::vector<std::string> command;
};

// Control requests, one byte each on the control pipe.
inline constexpr char kControlStop = 'S';
inline constexpr char kControlAttach = 'A';
inline constexpr char kControlDetach = 'D';

class Simulator {
  public:
    // Loads the keys, opens the flash folder, the pty (with serial) and the
    // socket (unless starting detached). controlFd delivers control bytes.
    static Expected<std::unique_ptr<Simulator>> Create(const SimOptions& options, int controlFd);
    ~Simulator();

    // The pty's device path, empty without serial.
    std::string SerialDevicePath() const;
    // The emulated devices' testbed folder (UMOCKDEV_DIR), empty without
    // USB emulation.
    std::string EmulationFolder() const;
    // What a client program needs to reach the emulated devices.
    std::map<std::string, std::string> EmulationEnvironment() const;

    // Runs until a stop request, or until the command ends; returns the exit
    // code (the command's, when there is one: it is stopped first when the
    // simulator is).
    int Run();

  private:
    struct Parts;
    explicit Simulator(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace tarvo::sim
