/*
 * Runs the simulated device in one thread as a loop of rounds: build the poll list and the
 * earliest wake-up time, wait, handle what is ready, let the USB side work, then run the timers.
 * Create() brings the pieces up one after another and gives out a Simulator only when they all
 * succeeded. Control bytes, stdin commands and the end of the command meet in one flag, stop,
 * which the loop tests before each round. The serial line and the USB side are given the same
 * FlashRecorder by reference, so it has to outlive both.
 */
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
#include "platform/program_path.h"
#include "sim/command_child.h"
#include "sim/command_lines.h"
#include "sim/event_wait.h"
#include "sim/flash_recorder.h"
#include "sim/interval_timer.h"
#include "sim/serial_line.h"
#include "sim/socket_folder.h"
#include "sim/socket_lock.h"
#include "sim/socket_side.h"
#include "sim/usb_emulation.h"
#include "usblink/usb_wire.h"

namespace tarvo::sim {
namespace {

// The steady clock never jumps when the system time is set, so due times kept from one round stay
// comparable in the next.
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
// serial line's and the command's when they were added, then the USB side's.
constexpr std::size_t kControlEntry = 0;
constexpr std::size_t kStdinEntry = 1;

// The indexes hold only for the entries list built in the same round, since the next
// PrepareRound() clears it. An empty index means that source is not polled this time.
struct Round {
    std::optional<std::size_t> serialEntry;
    std::optional<std::size_t> commandEntry;
    std::size_t usbFirst = 0;
    // Starts at "never"; each source with timed work can only move it earlier.
    std::uint64_t wakeUs = kNeverUs;
};

// The emulated devices' identity from the link library's USB settings.
Expected<UsbEmulationOptions> EmulationOptions(const SimOptions& options) {
    const std::string folder =
        options.usbSettingsFolder.empty() ? ProgramFolder() : options.usbSettingsFolder;
    Expected<UsbSettings> settings = LoadUsbSettings(folder);
    if (!settings)
        return WithContext("USB settings: ", settings.error());
    UsbEmulationOptions emulation;
    // An id given in the options wins over the settings, and of several ids in the settings the
    // first is used.
    if (options.usbId)
        emulation.identity.id = *options.usbId;
    else if (!settings->ids.empty())
        emulation.identity.id = settings->ids.front();
    else
        return Error{"no USB id to emulate: set " + std::string(kUsbIdVariable) + " in " +
                     UsbSettingsPath(folder) + " or the environment, or give --usb-id"};
    // Checked before the cast to eight bits below, which would quietly turn 256 into 0.
    if (settings->interfaceNumber < 0 || settings->interfaceNumber > 255)
        return Error{"USB settings: interface " + std::to_string(settings->interfaceNumber) +
                     " cannot be emulated (0 to 255)"};
    emulation.identity.outEndpoint = settings->outEndpoint;
    emulation.identity.inEndpoint = settings->inEndpoint;
    emulation.identity.interfaceNumber = static_cast<std::uint8_t>(settings->interfaceNumber);
    emulation.devices = options.usbDevices;
    emulation.bytesPerSecond = options.usbRate;
    emulation.startDetached = options.startDetached;
    return emulation;
}

}  // namespace

// The state shared by the loop's handlers. Members are destroyed in reverse order, so the command,
// the serial line and the USB side go before flash, which the latter two were given by reference,
// and the lock is let go after the socket side is gone. Keep that order when adding members.
struct Simulator::Parts {
    Parts(const SimOptions& o, std::optional<SocketLock> l, FlashRecorder f)
        : options(o),
          lock(std::move(l)),
          flash(std::move(f)),
          monitor(o.monitorIntervalMs * 1000ull) {}

    SimOptions options;
    // Held while the simulator runs: one device per socket path.
    std::optional<SocketLock> lock;
    FlashRecorder flash;
    std::unique_ptr<UsbSide> usb;
    // Points into the object that usb owns, so it is valid only as long as usb is; null when the
    // socket is served instead.
    UsbEmulation* emulation = nullptr;  // the USB side when it is emulated
    std::optional<SerialLine> serial;
    std::optional<CommandChild> command;
    // Set once the command's exit code is known; Run() takes an empty value to mean that the
    // command still has to be stopped.
    std::optional<int> commandStatus;
    // Given by the caller of Create() and not closed here.
    int controlFd = -1;
    bool stdinOpen = true;
    CommandLines stdinLines;
    bool stop = false;
    IntervalTimer monitor;  // the status lines the host asked for with "@"
    std::vector<pollfd> entries;

    Status StartUsb(const std::optional<UsbEmulationOptions>& emulation,
                    const UsbDeviceOptions& device);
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
    void OnCommandEnded();
};

namespace {

// The socket's lock, taken before anything touches the socket.
Expected<SocketLock> LockSocket(const SimOptions& options) {
    // The default socket lives in a private folder that the host checks
    // before it trusts the device; serve only where it will.
    if (options.socketPath == DefaultUsbSocketPath()) {
        if (Status folder = PrepareUsbSocketFolder(DefaultUsbSocketFolder()); !folder)
            return WithContext("refusing to serve at " + options.socketPath + ": ", folder.error());
    }
    return SocketLock::Acquire(options.socketPath);
}

// The device logic's settings: the model's keys from the key file, the faults.
Expected<UsbDeviceOptions> DeviceOptions(const SimOptions& options) {
    // A key file named in the options replaces the default path; the two are not merged.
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
    return usb;
}

}  // namespace

// The steps run from what is cheap to undo to what others can see. The socket lock is taken before
// the keys are loaded and the flash folder is opened, so a second simulator on the same path stops
// there. With emulation no socket is served, so there is no lock to take.
Expected<std::unique_ptr<Simulator>> Simulator::Create(const SimOptions& options, int controlFd) {
    std::optional<SocketLock> socketLock;
    std::optional<UsbEmulationOptions> emulation;
    if (options.usbEmulation) {
        Expected<UsbEmulationOptions> emulationOptions = EmulationOptions(options);
        if (!emulationOptions)
            return emulationOptions.error();
        emulation = std::move(*emulationOptions);
    } else {
        Expected<SocketLock> lock = LockSocket(options);
        if (!lock)
            return lock.error();
        socketLock.emplace(std::move(*lock));
    }
    Expected<UsbDeviceOptions> usb = DeviceOptions(options);
    if (!usb)
        return usb.error();
    Expected<FlashRecorder> flash = FlashRecorder::Open(options.flashFolder);
    if (!flash)
        return flash.error();
    // Parts goes on the heap before anything refers to its flash. Handing the pointer to the
    // Simulator later does not move the recorder, so the references stay good.
    auto parts = std::make_unique<Parts>(options, std::move(socketLock), std::move(*flash));
    parts->controlFd = controlFd;
    if (options.serial) {
        Expected<SerialLine> serial =
            SerialLine::Open(options.uart, options.serialRate, parts->flash, Say);
        if (!serial)
            return serial.error();
        parts->serial.emplace(std::move(*serial));
        Say("serial line at " + parts->serial->DevicePath());
    }
    if (options.startDetached)
        Say("starting detached");
    // Last, because this may start the command: a bad key file or a serial line that cannot be
    // opened has ended Create() by now.
    if (Status started = parts->StartUsb(emulation, *usb); !started)
        return started.error();
    return std::unique_ptr<Simulator>(new Simulator(std::move(parts)));
}

// The socket or the emulated devices, and the command run with the latter.
Status Simulator::Parts::StartUsb(const std::optional<UsbEmulationOptions>& emulation,
                                  const UsbDeviceOptions& device) {
    if (!emulation) {
        usb = std::make_unique<SocketSide>(options.socketPath, options.usbRate, device, flash, Say);
        // When starting detached, the side exists but is not attached; a later attach request
        // makes the same Attach() call.
        return options.startDetached ? Status::Ok() : usb->Attach();
    }
    Expected<std::unique_ptr<UsbEmulation>> emulated =
        UsbEmulation::Create(*emulation, device, flash, Say);
    if (!emulated)
        return emulated.error();
    // The plain pointer is taken before ownership moves to usb on the next line, after which
    // emulated is empty. The object itself stays where it is. The "this->" is needed because the
    // parameter has the same name.
    this->emulation = emulated->get();
    usb = std::move(*emulated);
    Say("emulated USB devices in " + this->emulation->folder());
    if (options.command.empty())
        return Status::Ok();
    // The command's environment comes from the emulation, so the emulation has to be up first.
    Expected<CommandChild> started =
        CommandChild::Start(options.command, this->emulation->ClientEnvironment());
    if (!started)
        return started.error();
    command.emplace(std::move(*started));
    Say("running " + options.command.front() + " (pid " + std::to_string(command->pid()) +
        ") with the emulated USB device");
    return Status::Ok();
}

Simulator::Simulator(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Simulator::~Simulator() {
    // The command goes first, while its device is still there. A download
    // still running is recorded as interrupted; then the socket path is
    // removed (or the emulated devices unplugged).
    if (parts_->command)
        parts_->command->Stop();
    if (parts_->serial)
        parts_->serial->OnStopping("the device was switched off");
    parts_->usb.reset();
}

std::string Simulator::SerialDevicePath() const {
    return parts_->serial ? parts_->serial->DevicePath() : std::string();
}

std::string Simulator::EmulationFolder() const {
    return parts_->emulation ? parts_->emulation->folder() : std::string();
}

std::map<std::string, std::string> Simulator::EmulationEnvironment() const {
    return parts_->emulation ? parts_->emulation->ClientEnvironment()
                             : std::map<std::string, std::string>();
}

// Both the control pipe and the stdin commands end up here. A stop only sets the flag, so the
// caller decides how soon the round ends, and a failed attach is reported without ending the
// simulator.
void Simulator::Parts::Control(char request) {
    switch (request) {
        case kControlStop:
            stop = true;
            break;
        case kControlAttach:
            if (Status attached = usb->Attach(); !attached)
                Say("cannot attach: " + attached.error().message);
            break;
        case kControlDetach:
            usb->Detach();
            break;
        default:
            break;
    }
}

// Matches whole lines exactly, so "attach " with a trailing space counts as unknown. An empty line
// is passed over in silence.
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
        Say(std::string(usb->attached() ? "attached" : "detached") + ", downloads " +
            std::to_string(usb->downloads()));
    else if (!line.empty())
        Say("unknown command \"" + line + "\" (attach, detach, hangup, status, quit)");
}

// Closes the serial line, as a pulled serial cable.
void Simulator::Parts::HangUpSerial() {
    // Two cases share this answer: the simulator was started without a serial line, or the line
    // was hung up before.
    if (!serial || !serial->HangUp()) {
        Say("no serial line to hang up");
        return;
    }
    Say("serial line closed");
}

// Handles one chunk of at most 256 bytes per round. A chunk need not end at a line break, which is
// why stdinLines lives in Parts and not in this function.
void Simulator::Parts::ReadStdin() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    // End of input does not stop the simulator. It only takes stdin out of the poll list, since a
    // descriptor at its end stays readable and would wake the loop without pause.
    if (n <= 0) {
        stdinOpen = false;
        return;
    }
    for (const std::string& line : stdinLines.Take(std::span(buffer, static_cast<std::size_t>(n))))
        Command(line);
}

// Reap() may have no exit code to give yet; then nothing changes and the descriptor is polled
// again in the next round.
void Simulator::Parts::OnCommandEnded() {
    commandStatus = command->Reap();
    if (!commandStatus)
        return;
    Say(options.command.front() + " ended with exit code " + std::to_string(*commandStatus));
    stop = true;
}

void Simulator::Parts::ReadControl() {
    char requests[16];
    const ssize_t n = ::read(controlFd, requests, sizeof requests);
    // A failed read gives -1 and the body does not run. Requests behind a stop in the same chunk
    // are still carried out, so "SD" also detaches.
    for (ssize_t i = 0; i < n; ++i)
        Control(requests[i]);
}

Round Simulator::Parts::PrepareRound(std::uint64_t nowUs) {
    Round round;
    entries.clear();
    entries.push_back({controlFd, POLLIN, 0});
    // Once stdin is closed, -1 keeps its place in the list: poll ignores negative descriptors, and
    // the entries behind it keep their positions.
    entries.push_back({stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
    if (serial)
        round.serialEntry = serial->AddPollEntry(entries, nowUs, round.wakeUs);
    if (command) {
        round.commandEntry = entries.size();
        entries.push_back({command->pidfd(), POLLIN, 0});
    }
    if (std::optional<std::uint64_t> monitorDue = monitor.Schedule(usb->MonitorActive(), nowUs))
        round.wakeUs = std::min(round.wakeUs, *monitorDue);
    // The USB side comes last because the number of its entries is its own affair; everything from
    // here to the end of the list belongs to it.
    round.usbFirst = entries.size();
    usb->AddPollEntries(entries, nowUs, round.wakeUs);
    return round;
}

// The control pipe is served first so that a stop request beats other input. A "quit" on stdin is
// gentler: it sets stop but still returns true, so the USB side and the timers finish this round.
bool Simulator::Parts::HandleReady(const Round& round, std::uint64_t nowUs) {
    if (entries[kControlEntry].revents) {
        ReadControl();
        if (stop)
            return false;
    }
    if (entries[kStdinEntry].revents)
        ReadStdin();
    // A "hangup" read from stdin just above may have closed the line already. The index is still
    // good, as handlers do not change entries, and OnReadable() returns at once.
    if (round.serialEntry && entries[*round.serialEntry].revents)
        serial->OnReadable(nowUs);
    if (round.commandEntry && entries[*round.commandEntry].revents)
        OnCommandEnded();
    return true;
}

void Simulator::Parts::RunTimers(std::uint64_t nowUs) {
    // Called in each round, whether or not the loader's time has come, with the current time for
    // the loader to judge by.
    if (serial)
        serial->OnTick(nowUs);
    if (monitor.Fire(nowUs))
        usb->OnMonitorTick();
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
        // The wait may have lasted long, so the time is read again; pacing and timers would
        // otherwise work with the time before it.
        now = NowUs();
        if (*ready > 0 && !p.HandleReady(round, now))
            break;
        // The USB side also has work that no descriptor announces (a paced
        // transfer whose time has come).
        const std::vector<pollfd> usbEntries(
            p.entries.begin() + static_cast<std::ptrdiff_t>(round.usbFirst), p.entries.end());
        // The copy holds only the USB entries, so the first one that AddPollEntries() added has
        // index 0 here.
        p.usb->HandlePollEntries(usbEntries, now);
        // After the input, so bytes that have already arrived reach the loader before its timed
        // work is done.
        p.RunTimers(now);
    }
    Say("stopping");
    // A command that ended by itself has left its exit code; one still running is stopped here,
    // and the code from that is returned.
    if (p.command) {
        if (!p.commandStatus)
            p.commandStatus = p.command->Stop();
        return *p.commandStatus;
    }
    return 0;
}

}  // namespace tarvo::sim
