// tarvo-cli update: the same update run as the main window's "更新" button,
// from a terminal, with a progress bar, or one JSON object per event.
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "link/usb_download_session.h"
#include "link/usb_link_library.h"
#include "package/model_keys.h"
#include "package/package_format.h"
#include "package/unpacker.h"
#include "platform/clock.h"
#include "platform/device_lock.h"
#include "platform/program_path.h"
#include "update/com_ports.h"
#include "update/update_interrupt_note.h"
#include "update/update_workflow.h"

namespace tarvo::cli {

namespace {

struct UpdateOptions {
    bool voice = false;
    bool map = false;
    bool software = false;
    int model = kDefaultModelIndex;
    std::string package;
    bool check = false;
    bool json = false;
    std::string serial;  // a device path or a "COMn" entry; empty: not connected
    std::uint32_t baud = 115200;
};

// Exit codes of tarvo-cli update.
constexpr int kExitNoDevice = 3;
constexpr int kExitPackageMismatch = 4;
constexpr int kExitRefused = 5;
constexpr int kExitTransferFailed = 6;
constexpr int kExitSerialFailed = 7;
constexpr int kExitDeviceBusy = 8;

// Report texts end lines with "\r\n"; a terminal wants "\n".
std::string TerminalText(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\r') {
            out += '\n';
            continue;
        }
        out += text[i];
    }
    return out;
}

const char* OutcomeName(StageOutcome outcome) {
    switch (outcome) {
        case StageOutcome::kNotSelected:
            return "not_selected";
        case StageOutcome::kImageMissing:
            return "image_missing";
        case StageOutcome::kImageDamaged:
            return "image_damaged";
        case StageOutcome::kUsbSucceeded:
            return "succeeded";
        case StageOutcome::kUsbFailed:
            return "failed";
        case StageOutcome::kUartStarted:
            return "sent_over_serial";
        case StageOutcome::kAborted:
            return "aborted";
    }
    return "unknown";
}

// Prints the run's events: readable text, or one JSON object per line. The
// serial download and the port's watcher print from their own threads.
class Printer {
  public:
    explicit Printer(bool json) : json_(json), terminal_(::isatty(STDERR_FILENO) == 1) {}

    void Event(nlohmann::json event) {
        std::lock_guard lock(mutex_);
        if (json_)
            // Device texts need not be UTF-8: bad sequences become U+FFFD.
            std::printf(
                "%s\n",
                event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(stdout);
    }
    void Text(const std::string& text) {
        std::lock_guard lock(mutex_);
        EndBar();
        if (!json_)
            std::printf("%s", TerminalText(text).c_str());
        std::fflush(stdout);
    }
    void Line(const std::string& line) { Text(line + "\n"); }
    void Error(const std::string& text) {
        std::lock_guard lock(mutex_);
        EndBar();
        if (json_)
            Event({{"event", "message"}, {"kind", "warning"}, {"text", text}});
        else
            std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
    }
    void Bar(const std::string& label, std::uint32_t sent, std::uint32_t total,
             const std::string& speed) {
        std::lock_guard lock(mutex_);
        if (json_ || !terminal_)
            return;
        const unsigned percent =
            total ? static_cast<unsigned>(std::uint64_t{sent} * 100 / total) : 100;
        std::string bar(30, ' ');
        for (unsigned i = 0; i < percent * 30 / 100; ++i)
            bar[i] = '#';
        std::fprintf(stderr, "\r%s [%s] %3u%% %uK/%uK %s   ", label.c_str(), bar.c_str(), percent,
                     sent >> 10, total >> 10, speed.c_str());
        barShown_ = true;
    }
    // A bar for a transfer that only knows its percentage.
    void PercentBar(const std::string& label, unsigned percent) {
        std::lock_guard lock(mutex_);
        if (json_ || !terminal_)
            return;
        percent = std::min(percent, 100u);
        std::string bar(30, ' ');
        for (unsigned i = 0; i < percent * 30 / 100; ++i)
            bar[i] = '#';
        std::fprintf(stderr, "\r%s [%s] %3u%%   ", label.c_str(), bar.c_str(), percent);
        barShown_ = true;
    }
    void EndBar() {
        std::lock_guard lock(mutex_);
        if (barShown_)
            std::fprintf(stderr, "\n");
        barShown_ = false;
    }
    bool json() const { return json_; }

  private:
    std::recursive_mutex mutex_;
    bool json_;
    bool terminal_;
    bool barShown_ = false;
};

// Reports the serial downloads, which run on their own thread one after the
// other: the status lines, a progress bar, the closing texts and results.
class SerialProgress : public UartDownloadObserver {
  public:
    SerialProgress(Printer& printer, UpdateInterruptNote& note) : printer_(printer), note_(note) {}

    // The stage of the next download started.
    void Queue(UpdateStage stage) {
        note_.OnSerialQueued(stage);
        std::lock_guard lock(mutex_);
        stages_.push_back({TextsOf(stage).name, TextsOf(stage).label});
    }

    void OnStatusLine(const std::string& line, bool replaceLast) override {
        const Stage stage = Current();
        if (printer_.json())
            printer_.Event({{"event", "status"}, {"stage", stage.name}, {"text", line}});
        else if (line.rfind("Download Size", 0) != 0)
            printer_.Line(line);
        (void)replaceLast;  // the bar stands for the byte count on a terminal
    }
    void OnProgress(unsigned percent) override {
        const Stage stage = Current();
        if (percent > 0)  // 0 is the reset before the transfer starts
            printer_.PercentBar(stage.label, percent);
        if (printer_.json())
            printer_.Event({{"event", "progress"},
                            {"stage", stage.name},
                            {"link", "serial"},
                            {"percent", percent}});
    }
    void OnMessage(const std::string& text) override {
        if (text == kUartOpenErrorText) {
            printer_.Error(text);
            return;
        }
        printer_.Text(text + "\n");
        printer_.Event({{"event", "message"}, {"kind", "warning"}, {"text", text}});
    }
    void OnFinished(UartDownloadResult result, const std::string& detail) override {
        Stage stage = Current();
        {
            std::lock_guard lock(mutex_);
            if (!stages_.empty())
                stages_.pop_front();
            if (result != UartDownloadResult::kCompleted)
                failed_ = true;
        }
        note_.OnSerialFinished();
        printer_.EndBar();
        if (result != UartDownloadResult::kCompleted && !detail.empty() && !printer_.json())
            printer_.Error(stage.name + ": " + detail);
        printer_.Event(
            {{"event", "serial_result"},
             {"stage", stage.name},
             {"outcome", result == UartDownloadResult::kCompleted ? "succeeded" : "failed"},
             {"detail", result == UartDownloadResult::kCompleted
                            ? std::string()
                            : std::string(UartDownloadResultText(result)) +
                                  (detail.empty() ? "" : ": " + detail)}});
    }

    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

  private:
    struct Stage {
        std::string name;
        std::string label;
    };
    Stage Current() const {
        std::lock_guard lock(mutex_);
        return stages_.empty() ? Stage{"serial", "serial"} : stages_.front();
    }

    Printer& printer_;
    UpdateInterruptNote& note_;
    mutable std::mutex mutex_;
    std::deque<Stage> stages_;
    bool failed_ = false;
};

// Sends one image through a session and reports its progress.
class SessionProgress : public UsbSessionObserver {
  public:
    SessionProgress(Printer& printer, std::string stage, std::string label,
                    const UsbDownloadSession& session)
        : printer_(printer),
          stage_(std::move(stage)),
          label_(std::move(label)),
          session_(session) {}

    void OnUsbStatus(int code, const std::string& text) override {
        if (code == kUsbStatusSpeed)
            speed_ = text;
        if (code == kUsbStatusPacketLine && printer_.json())
            printer_.Event({{"event", "status"}, {"stage", stage_}, {"text", text}});
    }
    void OnUsbProgress(std::uint32_t value) override {
        const std::uint64_t now = TickCountMs();
        const bool done = session_.sent() == session_.payloadLength();
        if (!done && now - lastReport_ < 100)
            return;  // ten reports a second are plenty
        lastReport_ = now;
        printer_.Bar(label_, session_.sent(), session_.payloadLength(), speed_);
        if (printer_.json())
            printer_.Event({{"event", "progress"},
                            {"stage", stage_},
                            {"sent", session_.sent()},
                            {"total", session_.payloadLength()},
                            {"percent", value}});
    }

  private:
    Printer& printer_;
    std::string stage_;
    std::string label_;
    const UsbDownloadSession& session_;
    std::string speed_;
    std::uint64_t lastReport_ = 0;
};

class CliUpdateHost : public UpdateHost {
  public:
    CliUpdateHost(const UsbLinkLibrary& link, Printer& printer, UpdateInterruptNote& note)
        : link_(link), printer_(printer), note_(note) {}

    // The open serial port and the downloads that run on it.
    void UseSerial(CComm& port, UartDownloadQueue& downloads, SerialProgress& progress) {
        port_ = &port;
        downloads_ = &downloads;
        serialProgress_ = &progress;
    }

    bool UsbPresent() override {
        if (link_.DevicePresent())
            return true;
        // A device the link library refuses to trust looks absent: say why.
        if (Status trusted = link_.CheckDevice(); !trusted)
            printer_.Error(trusted.error().message);
        return false;
    }
    void AppendReport(const std::string& text) override { printer_.Text(text); }
    void AddStatusLine(const std::string& line) override { printer_.Line(line); }
    void PumpMessages(unsigned ms) override { SleepMs(ms); }
    void SetUpdateEnabled(bool) override {}
    void ResetStage() override {}
    void ShowWarning(const std::string& text) override { printer_.Error(text); }
    void ShowMessage(const std::string& text) override {
        lastMessage_ = text;
        printer_.EndBar();
        printer_.Text(text + "\r\n");
        printer_.Event({{"event", "message"}, {"kind", "plain"}, {"text", text}});
    }

    bool RunUsbDownload(const std::string& imagePath, const std::string& label) override {
        UsbDownloadSession session([this](const char* pipe) { return link_.OpenPipe(pipe); });
        const UsbInitResult init = session.Initialise(imagePath, SelectedUsbSessionKeys());
        lastInit_ = init;
        switch (init) {
            case UsbInitResult::kNoDevice:
                printer_.Error(std::string(kUsbCannotOpenText) + session.detail());
                return false;
            case UsbInitResult::kRefused:
                printer_.Error(std::string(kUsbDeviceRefusedText) + session.detail());
                return false;
            case UsbInitResult::kImageUnreadable:
                printer_.Error(session.detail());
                return false;
            case UsbInitResult::kReady:
                break;
        }
        SessionProgress progress(printer_, currentStage_, label, session);
        const bool ok = session.Send(progress);
        printer_.EndBar();
        if (!ok)
            printer_.Error("the transfer ended after " + std::to_string(session.sent()) + " of " +
                           std::to_string(session.payloadLength()) + " bytes" +
                           (session.detail().empty() ? "" : ": " + session.detail()));
        return ok;
    }
    bool SerialConnected() override { return port_ && port_->connected(); }
    void StartUartDownload(const std::string& imagePath) override {
        serialProgress_->Queue(currentStageId_);
        downloads_->Start(imagePath);
    }
    // The run locks the USB device; the serial device is locked by the
    // command itself before it opens the port (see RunUpdateCommand).
    std::vector<std::string> DeviceIdentities() override { return UpdateDevices({}); }

    void OnStageEvent(const StageEvent& event) override {
        note_.OnStageEvent(event);
        const std::string stage = TextsOf(event.stage).name;
        switch (event.kind) {
            case StageEvent::Kind::kUnpacking:
            case StageEvent::Kind::kUnpacked:
                break;
            case StageEvent::Kind::kStarted:
                currentStage_ = stage;
                currentStageId_ = event.stage;
                lastInit_ = UsbInitResult::kReady;
                printer_.Event({{"event", "stage_start"}, {"stage", stage}});
                break;
            case StageEvent::Kind::kHeader:
                printer_.Event({{"event", "header"},
                                {"stage", stage},
                                {"port", event.header.IsUsb() ? "usb" : "uart"},
                                {"flash_memory", event.header.flash_memory},
                                {"file_size", event.header.file_size},
                                {"packet_count", event.header.packet_count}});
                break;
            case StageEvent::Kind::kFinished: {
                stageInit_[static_cast<int>(event.stage)] = lastInit_;
                nlohmann::json result = {{"event", "stage_result"},
                                         {"stage", stage},
                                         {"outcome", OutcomeName(event.outcome)}};
                if (!event.detail.empty()) {
                    result["detail"] = event.detail;
                    if (!printer_.json())
                        printer_.Error(stage + ": " + event.detail);
                }
                printer_.Event(std::move(result));
                break;
            }
        }
    }

    const std::string& lastMessage() const { return lastMessage_; }
    UsbInitResult InitOf(UpdateStage stage) const { return stageInit_[static_cast<int>(stage)]; }

  private:
    const UsbLinkLibrary& link_;
    Printer& printer_;
    UpdateInterruptNote& note_;
    std::string currentStage_;
    UpdateStage currentStageId_ = UpdateStage::kVoice;
    std::string lastMessage_;
    CComm* port_ = nullptr;
    UartDownloadQueue* downloads_ = nullptr;
    SerialProgress* serialProgress_ = nullptr;
    UsbInitResult lastInit_ = UsbInitResult::kReady;
    UsbInitResult stageInit_[3] = {UsbInitResult::kReady, UsbInitResult::kReady,
                                   UsbInitResult::kReady};
};

// The exit code of a run: the first thing that went wrong decides.
int ExitCodeOf(const UpdateResult& result, const CliUpdateHost& host) {
    switch (result.outcome) {
        case UpdateOutcome::kNoDevice:
        case UpdateOutcome::kUsbDisconnected:
            return kExitNoDevice;
        case UpdateOutcome::kPackageMismatch:
            return kExitPackageMismatch;
        case UpdateOutcome::kNothingSelected:
            return kExitUsage;
        case UpdateOutcome::kKeysUnavailable:
        case UpdateOutcome::kCannotWrite:
        case UpdateOutcome::kDeviceLockFailed:
        case UpdateOutcome::kStopped:
            return kExitFailure;
        case UpdateOutcome::kDeviceBusy:
            return kExitDeviceBusy;
        case UpdateOutcome::kSerialDisconnected:
            return kExitSerialFailed;
        case UpdateOutcome::kCompleted:
            break;
    }
    for (UpdateStage stage : kUpdateStages) {
        switch (result.StageResult(stage)) {
            case StageOutcome::kNotSelected:
            case StageOutcome::kUsbSucceeded:
            case StageOutcome::kUartStarted:
                continue;
            case StageOutcome::kImageMissing:
            case StageOutcome::kImageDamaged:
                return kExitPackageMismatch;
            case StageOutcome::kUsbFailed:
                if (host.InitOf(stage) == UsbInitResult::kRefused)
                    return kExitRefused;
                if (host.InitOf(stage) == UsbInitResult::kNoDevice)
                    return kExitNoDevice;
                return kExitTransferFailed;
            case StageOutcome::kAborted:
                return kExitNoDevice;
        }
    }
    return kExitOk;
}

// --check: unpack and show what each selected image would do, touching no device.
int CheckPackage(const UpdateOptions& options, Printer& printer) {
    auto folder = MakeTempFolder();
    if (!folder) {
        printer.Error(CannotWriteText(folder.error().message));
        return kExitFailure;
    }
    if (auto st = UnpackPackage(options.package, g_ModelKey, *folder); !st) {
        RemoveUnpackedFiles();
        if (st.error().outputFailed) {
            printer.Error(CannotWriteText(st.error().message));
            return kExitFailure;
        }
        printer.Error(std::string(kPackageMismatchText) + "\n" + st.error().message);
        return kExitPackageMismatch;
    }
    const bool selected[3] = {options.voice, options.map, options.software};
    int exitCode = kExitOk;
    for (UpdateStage stage : kUpdateStages) {
        if (!selected[static_cast<int>(stage)])
            continue;
        const StageTexts& texts = TextsOf(stage);
        auto header = ReadDownloadHeader(*folder + "/" + texts.fileName);
        if (!header) {
            printer.Error(std::string(texts.name) + ": " + header.error().message);
            printer.Event({{"event", "check"},
                           {"stage", texts.name},
                           {"ok", false},
                           {"error", header.error().message}});
            exitCode = kExitPackageMismatch;
            continue;
        }
        const char* link = header->IsUsb() ? "USB" : "UART (serial)";
        printer.Line(std::string(texts.name) + " (" + texts.fileName + ") would go over " + link +
                     ":");
        for (const std::string& line : DownloadHeaderLogLines(*header))
            printer.Line("  " + line);
        printer.Event({{"event", "check"},
                       {"stage", texts.name},
                       {"ok", true},
                       {"port", header->IsUsb() ? "usb" : "uart"},
                       {"flash_memory", header->flash_memory},
                       {"start_address", header->start_address},
                       {"file_size", header->file_size},
                       {"packet_count", header->packet_count}});
    }
    RemoveUnpackedFiles();
    return exitCode;
}

// Above the complexity ceiling: the command's whole run; to be split with the rest of this file.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int RunUpdateCommand(UpdateOptions options, InterruptNote& interruptNote) {
    interruptNote.Set(options.check
                          ? "interrupted while checking the package: the device was not changed"
                          : "interrupted before the download: the device was not changed");
    if (!options.voice && !options.map && !options.software)
        options.voice = options.map = options.software = true;
    if (options.package.empty())
        options.package = ProgramFolder() + "/" + kPackageFileName;
    std::vector<std::string> keyWarnings;
    if (!LoadModelKeysFor(options.model, &keyWarnings))
        return kExitFailure;
    Printer printer(options.json);
    for (const std::string& warning : keyWarnings)
        printer.Event({{"event", "message"}, {"kind", "warning"}, {"text", warning}});
    if (options.check)
        return CheckPackage(options, printer);

    auto link = UsbLinkLibrary::Load();
    if (!link) {
        printer.Error(std::string(kNoDeviceText) + "\n" + link.error().message);
        return kExitNoDevice;
    }
    // What a signal would interrupt, kept current from the run's events.
    UpdateInterruptNote note(
        [&interruptNote](const std::string& text) { interruptNote.Set(text); });
    CliUpdateHost host(*link, printer, note);

    // The serial device's lock: taken before the port is opened, since
    // opening it would already disturb a download running on it, and held
    // until the serial downloads, which go on after the run, have ended.
    DeviceLock serialLock;
    // The serial port, connected as the main window's Connect does.
    CComm port;
    SerialProgress serialProgress(printer, note);
    std::optional<UartDownloadQueue> downloads;
    if (!options.serial.empty()) {
        auto device = ResolveSerialPort(options.serial, ListSerialPorts());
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
        serialLock = std::move(attempt.lock);
        port.SetPortParams(static_cast<std::uint8_t>(PortNumberOfEntry(options.serial)),
                           options.baud, 8, kOneStopBit, kNoParity);
        port.SetDevicePath(*device);
        port.SetTextSink([&printer](const char* text, int) {
            // What the device says; control bytes (such as its answer to the
            // end mark) stay off the terminal.
            std::string shown;
            for (const char* c = text; *c; ++c) {
                const unsigned char byte = static_cast<unsigned char>(*c);
                if (byte >= 0x20 || *c == '\r' || *c == '\n' || *c == '\t')
                    shown += *c;
            }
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
        downloads.emplace(port, serialProgress);
        host.UseSerial(port, *downloads, serialProgress);
    }

    UpdateRequest request{options.voice, options.map, options.software, options.model,
                          options.package};
    note.OnRunStarted();
    UpdateResult result = RunUpdate(host, request);
    note.OnRunEnded();
    // The warnings of the other early ends carry their reason already.
    if (result.outcome == UpdateOutcome::kPackageMismatch && !result.detail.empty())
        printer.Error(result.detail);
    if (downloads)
        downloads->WaitUntilIdle();  // every serial download started ends before the command
    int exitCode = ExitCodeOf(result, host);
    if (exitCode == kExitOk && serialProgress.failed())
        exitCode = kExitSerialFailed;
    downloads.reset();
    port.Close();
    const bool completed = result.outcome == UpdateOutcome::kCompleted;
    printer.Event({{"event", "summary"},
                   {"text", completed ? host.lastMessage() : std::string()},
                   {"exit_code", exitCode}});
    return exitCode;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, CommandContext& context) {
    auto* command = app.add_subcommand(
        "update",
        "Update the device from an update package (the voice, map and software images; all three "
        "when none is chosen).\nExit codes: 0 every selected stage succeeded, 1 failure, 2 usage, "
        "3 no device, 4 package does not match or one of its images is damaged, 5 device refused "
        "the "
        "handshake, 6 transfer failed, "
        "7 serial download failed (the port could not be connected, was not given for an image "
        "that goes over the serial line, or a serial download ended early), 8 device is busy "
        "(another update is running on it; the message names its pid)");
    auto options = std::make_shared<UpdateOptions>();
    command->add_flag("--voice", options->voice, "Update the voice data (edogvoice.hdr)");
    command->add_flag("--map", options->map, "Update the map database (edogmap.hdr)");
    command->add_flag("--software", options->software,
                      "Update the device software (edogsoftware.hdr)");
    command->add_option("--model", options->model, "Model index 0-10")
        ->check(CLI::Range(0, kModelCount - 1))
        ->capture_default_str();
    command->add_option("--package", options->package,
                        "Update package (default: qmzt.dll beside the program)");
    command->add_flag(
        "--check", options->check,
        "Unpack and show what would be sent over which link, without touching the device");
    command->add_flag("--json", options->json, "Print one JSON object per event");
    command->add_option("--serial", options->serial,
                        "Connect this serial port for images that go over the serial line: a "
                        "device path or a COMn entry of tarvo-cli ports");
    command->add_option("--baud", options->baud, "Baud rate of the serial port")
        ->check(CLI::IsMember({115200u, 57600u}))
        ->capture_default_str();
    command->callback([options, &context] {
        context.exitCode = RunUpdateCommand(*options, context.interruptNote);
    });
}

}  // namespace tarvo::cli
