// edog-sim as a child process for end-to-end tests: started with a fresh
// socket path and flash folder, ready when it has printed "ready", stopped
// with SIGTERM (and SIGKILL after a bounded wait) when the object goes.
//
//   SimProcess sim({"--serial", "--nak-every", "3"});
//   auto env = sim.ClientEnvironment();       // KAVRIN_USB_SOCKET for a client
//   ... drive tarvo-cli or libKavrinUSB ...
//   sim.WaitForFlashLog(1);                   // one download recorded
//   EXPECT_EQ(ReadBytes(sim.FlashFile(0)), expected);
//
// With SimTransport::kEmulatedUsb the device is an emulated USB device
// (--usb-emulation) for libusb hosts, and ClientEnvironment() leads a
// client program there (the emulation's preload, UMOCKDEV_DIR, the libusb
// backend, the device's id, and XDG_RUNTIME_DIR in its own folder: the
// device locks of two tests' emulated devices, both 1-1, must not meet).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace tarvo::testing {

// How the simulated device is reached: libKavrinUSB's socket, or an emulated
// USB device through libusb.
enum class SimTransport { kSocket, kEmulatedUsb };

// The id the emulated device has in the tests, unless --usb-id names another.
inline constexpr const char* kEmulatedTestUsbId = "ffff:ed06";

class SimProcess {
  public:
    // Starts edog-sim with extraArgs after its own --flash, --socket (unless
    // extraArgs names one, or the transport is emulated USB: --usb-emulation
    // and --usb-id instead) and --keys (unless extraArgs names one) with the
    // test key table written to the scratch folder. Throws when it does not
    // get ready within 10 s; the text then holds its exit code and stderr.
    explicit SimProcess(std::vector<std::string> extraArgs = {},
                        std::map<std::string, std::string> env = {},
                        SimTransport transport = SimTransport::kSocket);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& socketPath() const { return socketPath_; }
    const std::string& flashFolder() const { return flashFolder_; }
    // The key file the device uses (the test table's, unless --keys was given).
    const std::string& keyFile() const { return keyFile_; }
    // The pty's device path (with --serial), else empty.
    const std::string& serialDevice() const { return serialDevice_; }
    SimTransport transport() const { return transport_; }
    // The emulated devices' testbed folder (UMOCKDEV_DIR), else empty.
    const std::string& emulationFolder() const { return emulationFolder_; }
    // What a client program needs to reach this device (and TARVO_KEYS).
    std::map<std::string, std::string> ClientEnvironment() const;

    void Signal(int signal) const;
    // Writes one control line (attach, detach, hangup, status, quit) to its stdin.
    void Command(const std::string& line) const;

    // Waits until stderr holds text (bounded); false on timeout.
    bool WaitForStderr(const std::string& text, int timeoutMs = 5000);
    std::string Stderr() const;

    // The lines of flash.log, and a bounded wait for at least count of them.
    std::vector<std::string> FlashLog() const;
    bool WaitForFlashLog(std::size_t count, int timeoutMs = 5000) const;
    // The path of the image file named by flash.log line index.
    std::string FlashFile(std::size_t index) const;

    // SIGTERM (or the given signal), then a bounded wait; SIGKILL if it does
    // not end. Returns the exit code, or -1 when it ended otherwise.
    int Stop(int signal = SIGTERM);

  private:
    void ReadOutput();

    ScratchFolder scratch_;
    std::string socketPath_;
    std::string flashFolder_;
    std::string keyFile_;
    std::string serialDevice_;
    SimTransport transport_ = SimTransport::kSocket;
    std::string usbId_;
    std::string emulationFolder_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    int exitCode_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool outputClosed_ = false;
};

}  // namespace tarvo::testing
