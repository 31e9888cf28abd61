// edog-sim's event loop: the USB socket, the serial pty, the control inputs
// (signals delivered through a pipe, commands on stdin) and the timers, all in
// one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/expected.h"
#include "sim/uart_loader.h"
#include "sim/usb_device.h"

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

    // Runs until a stop request; returns the exit code.
    int Run();

  private:
    struct Parts;
    explicit Simulator(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace tarvo::sim
