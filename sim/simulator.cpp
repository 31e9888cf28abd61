#include "sim/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "package/model_key_store.h"
#include "sim/flash_recorder.h"
#include "sim/pacer.h"
#include "sim/pty_pair.h"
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

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

}  // namespace

struct Simulator::Parts {
    Parts(const SimOptions& o, SocketLock l, FlashRecorder f)
        : options(o), lock(std::move(l)), flash(std::move(f)), serialPacer(o.serialRate) {}

    SimOptions options;
    SocketLock lock;  // held while the simulator runs: one device per socket path
    FlashRecorder flash;
    std::unique_ptr<UsbServer> server;
    std::unique_ptr<UsbDevice> device;
    std::optional<PtyPair> pty;
    std::unique_ptr<UartLoader> loader;
    int controlFd = -1;
    bool stdinOpen = true;
    std::string stdinLine;
    bool stop = false;
    Pacer serialPacer;
    std::uint64_t nextMonitorUs = 0;

    void Control(char request);
    void Command(const std::string& line);
    void HangUpSerial();
    void ReadStdin();
    void ReadSerial(std::uint64_t nowUs);
    void WriteSerial(const std::vector<std::uint8_t>& bytes);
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
        Expected<PtyPair> pty = PtyPair::Open();
        if (!pty)
            return pty.error();
        parts->pty.emplace(std::move(*pty));
        parts->loader = std::make_unique<UartLoader>(options.uart, parts->flash, Say);
        Say("serial line at " + parts->pty->devicePath());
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
    if (parts_->loader)
        parts_->loader->OnStopping("the device was switched off");
    parts_->server->Detach();
    parts_->server->SetDevice(nullptr);
    parts_->server.reset();
}

std::string Simulator::SerialDevicePath() const {
    return parts_->pty ? parts_->pty->devicePath() : std::string();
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

// Closes both ends of the pty, as a pulled serial cable: the host's reads and
// writes on the line fail from now on. A download in progress is recorded as
// interrupted.
void Simulator::Parts::HangUpSerial() {
    if (!pty) {
        Say("no serial line to hang up");
        return;
    }
    loader->OnStopping("the serial line was closed");
    pty.reset();
    Say("serial line closed");
}

void Simulator::Parts::ReadStdin() {
    char buffer[256];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        stdinOpen = false;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
            std::string line = std::move(stdinLine);
            stdinLine.clear();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            Command(line);
        } else if (stdinLine.size() < 256) {
            stdinLine.push_back(buffer[i]);
        }
    }
}

void Simulator::Parts::WriteSerial(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || !pty)
        return;
    ssize_t n = ::write(pty->master(), bytes.data(), bytes.size());
    if (n < static_cast<ssize_t>(bytes.size()))
        Say("the serial line is full: loader bytes were dropped");
}

void Simulator::Parts::ReadSerial(std::uint64_t nowUs) {
    if (!pty)
        return;  // hung up by a command handled in the same round
    std::uint8_t buffer[4096];
    std::size_t want = sizeof buffer;
    if (options.serialRate > 0)
        want =
            static_cast<std::size_t>(std::clamp<std::uint64_t>(options.serialRate / 100, 1, 256));
    ssize_t n = ::read(pty->master(), buffer, want);
    if (n <= 0)
        return;  // EAGAIN, or EIO while no one holds the line (never: we hold it)
    serialPacer.Took(static_cast<std::size_t>(n), nowUs);
    WriteSerial(loader->OnReceived(std::span(buffer, static_cast<std::size_t>(n)), nowUs / 1000));
}

int Simulator::Run() {
    Parts& p = *parts_;
    std::vector<pollfd> entries;
    while (!p.stop) {
        std::uint64_t now = NowUs();
        std::uint64_t wake = kNever;
        entries.clear();
        entries.push_back({p.controlFd, POLLIN, 0});
        entries.push_back({p.stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
        int serialEntry = -1;
        if (p.pty) {
            if (p.serialPacer.Ready(now)) {
                serialEntry = static_cast<int>(entries.size());
                entries.push_back({p.pty->master(), POLLIN, 0});
            } else {
                wake = std::min(wake, p.serialPacer.readyAtUs());
            }
            if (auto tick = p.loader->NextTickMs())
                wake = std::min(wake, *tick * 1000);
        }
        if (p.device->MonitorActive()) {
            if (p.nextMonitorUs == 0)
                p.nextMonitorUs = now + p.options.monitorIntervalMs * 1000ull;
            wake = std::min(wake, p.nextMonitorUs);
        } else {
            p.nextMonitorUs = 0;
        }
        const std::size_t serverFirst = entries.size();
        p.server->AddPollEntries(entries, now, wake);

        // Microsecond timeouts keep the pacing close to its rate.
        timespec timeout{};
        if (wake != kNever) {
            std::uint64_t waitUs = wake <= now ? 0 : std::min<std::uint64_t>(wake - now, 60000000);
            timeout.tv_sec = static_cast<time_t>(waitUs / 1000000);
            timeout.tv_nsec = static_cast<long>(waitUs % 1000000) * 1000;
        }
        int ready =
            ::ppoll(entries.data(), entries.size(), wake == kNever ? nullptr : &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            Say(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        now = NowUs();
        if (ready > 0) {
            if (entries[0].revents) {
                char requests[16];
                ssize_t n = ::read(p.controlFd, requests, sizeof requests);
                for (ssize_t i = 0; i < n; ++i)
                    p.Control(requests[i]);
                if (p.stop)
                    break;
            }
            if (entries[1].revents)
                p.ReadStdin();
            if (serialEntry >= 0 && entries[serialEntry].revents)
                p.ReadSerial(now);
            std::vector<pollfd> serverEntries(entries.begin() + serverFirst, entries.end());
            p.server->HandlePollEntries(serverEntries, now);
        }
        if (p.loader)
            p.WriteSerial(p.loader->OnTick(now / 1000));
        if (p.nextMonitorUs != 0 && now >= p.nextMonitorUs) {
            p.device->OnMonitorTick();
            p.nextMonitorUs = now + p.options.monitorIntervalMs * 1000ull;
        }
    }
    Say("stopping");
    return 0;
}

}  // namespace tarvo::sim
