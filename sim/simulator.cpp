#include "sim/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "package/model_key_store.h"
#include "package/model_keys.h"
#include "sim/command_lines.h"
#include "sim/event_wait.h"
#include "sim/flash_recorder.h"
#include "sim/interval_timer.h"
#include "sim/serial_line.h"
#include "sim/socket_folder.h"
#include "sim/socket_lock.h"
#include "sim/usb_server.h"
#include "usblink/usb_wire.h"

namespace tarvo::sim {
namespace {

std::uint64_t NowUs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void Say(const std::string& text) {
    std::fprintf(stderr, "edog-sim: %s\n", text.c_str());
    std::fflush(stderr);
}

// Where one round's poll entries are: the control pipe and stdin first, the
// serial line's when it was added, then the USB server's.
constexpr std::size_t kControlEntry = 0;
constexpr std::size_t kStdinEntry = 1;

struct Round {
    std::optional<std::size_t> serialEntry;
    std::size_t serverFirst = 0;
    std::uint64_t wakeUs = kNeverUs;
};

}  // namespace

struct Simulator::Parts {
    Parts(const SimOptions& o, SocketLock l, FlashRecorder f)
        : options(o),
          lock(std::move(l)),
          flash(std::move(f)),
          monitor(o.monitorIntervalMs * 1000ull) {}

    SimOptions options;
    SocketLock lock;  // held while the simulator runs: one device per socket path
    FlashRecorder flash;
    std::unique_ptr<UsbServer> server;
    std::unique_ptr<UsbDevice> device;
    std::optional<SerialLine> serial;
    int controlFd = -1;
    bool stdinOpen = true;
    CommandLines stdinLines;
    bool stop = false;
    IntervalTimer monitor;  // the status lines the host asked for with "@"
    std::vector<pollfd> entries;

    Round PrepareRound(std::uint64_t nowUs);
    // Handles what the wait found ready; false when a stop request came on
    // the control pipe, which ends the loop at once.
    bool HandleReady(const Round& round, std::uint64_t nowUs);
    void RunTimers(std::uint64_t nowUs);
    void ReadControl();
    void Control(char request);
    void Command(const std::string& line);
    void HangUpSerial();
    void ReadStdin();
};

Expected<std::unique_ptr<Simulator>> Simulator::Create(const SimOptions& options, int controlFd) {
    // The default socket lives in a private folder that the host checks
    // before it trusts the device; serve only where it will.
    if (options.socketPath == DefaultUsbSocketPath()) {
        if (Status folder = PrepareUsbSocketFolder(DefaultUsbSocketFolder()); !folder)
            return WithContext("refusing to serve at " + options.socketPath + ": ", folder.error());
    }
    Expected<SocketLock> lock = SocketLock::Acquire(options.socketPath);
    if (!lock)
        return lock.error();

    std::string keyFile = options.keyFile.empty() ? ModelKeyFilePath() : options.keyFile;
    Expected<LoadedModelKeys> loaded = LoadModelKeyFile(keyFile);
    if (!loaded)
        return loaded.error();
    for (const std::string& warning : loaded->warnings)
        Say("warning: " + warning);
    const ModelKeyTable& table = loaded->table;
    UsbDeviceOptions usb;
    usb.model = options.model;
    if (!ModelKeysOf(table, options.model, usb.modelKey, usb.answerValue))
        return Error{"model " + std::to_string(options.model) + " is not in 0 to 10"};
    usb.mixTable = table.mixTable;
    usb.wrongKey = options.wrongKey;
    usb.noReply = options.noReply;
    usb.detachAfter = options.detachAfter;

    Expected<FlashRecorder> flash = FlashRecorder::Open(options.flashFolder);
    if (!flash)
        return flash.error();
    auto parts = std::make_unique<Parts>(options, std::move(*lock), std::move(*flash));
    parts->controlFd = controlFd;
    parts->server = std::make_unique<UsbServer>(options.socketPath, options.usbRate, Say);
    parts->device = std::make_unique<UsbDevice>(usb, parts->flash, *parts->server, Say);
    parts->server->SetDevice(parts->device.get());
    if (options.serial) {
        Expected<SerialLine> serial =
            SerialLine::Open(options.uart, options.serialRate, parts->flash, Say);
        if (!serial)
            return serial.error();
        parts->serial.emplace(std::move(*serial));
        Say("serial line at " + parts->serial->DevicePath());
    }
    if (!options.startDetached) {
        if (Status attached = parts->server->Attach(); !attached)
            return attached.error();
    } else {
        Say("starting detached");
    }
    return std::unique_ptr<Simulator>(new Simulator(std::move(parts)));
}

Simulator::Simulator(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Simulator::~Simulator() {
    // A download still running is recorded as interrupted; then the socket
    // path is removed.
    if (parts_->serial)
        parts_->serial->OnStopping("the device was switched off");
    parts_->server->Detach();
    parts_->server->SetDevice(nullptr);
    parts_->server.reset();
}

std::string Simulator::SerialDevicePath() const {
    return parts_->serial ? parts_->serial->DevicePath() : std::string();
}

void Simulator::Parts::Control(char request) {
    switch (request) {
        case kControlStop:
            stop = true;
            break;
        case kControlAttach:
            if (Status attached = server->Attach(); !attached)
                Say("cannot attach: " + attached.error().message);
            break;
        case kControlDetach:
            server->Detach();
            break;
        default:
            break;
    }
}

void Simulator::Parts::Command(const std::string& line) {
    if (line == "attach")
        Control(kControlAttach);
    else if (line == "detach")
        Control(kControlDetach);
    else if (line == "quit" || line == "stop")
        Control(kControlStop);
    else if (line == "hangup")
        HangUpSerial();
    else if (line == "status")
        Say(std::string(server->attached() ? "attached" : "detached") + ", downloads " +
            std::to_string(device->downloads()));
    else if (!line.empty())
        Say("unknown command \"" + line + "\" (attach, detach, hangup, status, quit)");
}

// Closes the serial line, as a pulled serial cable.
void Simulator::Parts::HangUpSerial() {
    if (!serial || !serial->HangUp()) {
        Say("no serial line to hang up");
        return;
    }
    Say("serial line closed");
}

void Simulator::Parts::ReadStdin() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        stdinOpen = false;
        return;
    }
    for (const std::string& line : stdinLines.Take(std::span(buffer, static_cast<std::size_t>(n))))
        Command(line);
}

void Simulator::Parts::ReadControl() {
    char requests[16];
    const ssize_t n = ::read(controlFd, requests, sizeof requests);
    for (ssize_t i = 0; i < n; ++i)
        Control(requests[i]);
}

Round Simulator::Parts::PrepareRound(std::uint64_t nowUs) {
    Round round;
    entries.clear();
    entries.push_back({controlFd, POLLIN, 0});
    entries.push_back({stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
    if (serial)
        round.serialEntry = serial->AddPollEntry(entries, nowUs, round.wakeUs);
    if (std::optional<std::uint64_t> monitorDue = monitor.Schedule(device->MonitorActive(), nowUs))
        round.wakeUs = std::min(round.wakeUs, *monitorDue);
    round.serverFirst = entries.size();
    server->AddPollEntries(entries, nowUs, round.wakeUs);
    return round;
}

bool Simulator::Parts::HandleReady(const Round& round, std::uint64_t nowUs) {
    if (entries[kControlEntry].revents) {
        ReadControl();
        if (stop)
            return false;
    }
    if (entries[kStdinEntry].revents)
        ReadStdin();
    if (round.serialEntry && entries[*round.serialEntry].revents)
        serial->OnReadable(nowUs);
    const std::vector<pollfd> serverEntries(
        entries.begin() + static_cast<std::ptrdiff_t>(round.serverFirst), entries.end());
    server->HandlePollEntries(serverEntries, nowUs);
    return true;
}

void Simulator::Parts::RunTimers(std::uint64_t nowUs) {
    if (serial)
        serial->OnTick(nowUs);
    if (monitor.Fire(nowUs))
        device->OnMonitorTick();
}

int Simulator::Run() {
    Parts& p = *parts_;
    while (!p.stop) {
        std::uint64_t now = NowUs();
        const Round round = p.PrepareRound(now);
        const Expected<int> ready = WaitForEvents(p.entries, round.wakeUs, now);
        if (!ready) {
            Say(ready.error().message);
            return 1;
        }
        now = NowUs();
        if (*ready > 0 && !p.HandleReady(round, now))
            break;
        p.RunTimers(now);
    }
    Say("stopping");
    return 0;
}

}  // namespace tarvo::sim
