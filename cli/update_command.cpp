// tarvo-cli update: the same update run as the main window's "更新" button,
// from a terminal, with a progress bar, or one JSON object per event.
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "console/update_workflow.h"
#include "link/usb_download_session.h"
#include "link/usb_link_library.h"
#include "package/model_keys.h"
#include "package/package_format.h"
#include "package/unpacker.h"
#include "platform/clock.h"
#include "platform/program_path.h"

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
};

// Exit codes of tarvo-cli update.
constexpr int kExitNoDevice = 3;
constexpr int kExitPackageMismatch = 4;
constexpr int kExitRefused = 5;
constexpr int kExitTransferFailed = 6;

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

// Prints the run's events: readable text, or one JSON object per line.
class Printer {
  public:
    explicit Printer(bool json) : json_(json), terminal_(::isatty(STDERR_FILENO) == 1) {}

    void Event(nlohmann::json event) {
        if (json_)
            std::printf("%s\n", event.dump().c_str());
        std::fflush(stdout);
    }
    void Text(const std::string& text) {
        if (!json_)
            std::printf("%s", TerminalText(text).c_str());
        std::fflush(stdout);
    }
    void Line(const std::string& line) { Text(line + "\n"); }
    void Error(const std::string& text) {
        EndBar();
        if (json_)
            Event({{"event", "message"}, {"kind", "warning"}, {"text", text}});
        else
            std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
    }
    void Bar(const std::string& label, std::uint32_t sent, std::uint32_t total,
             const std::string& speed) {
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
    void EndBar() {
        if (barShown_)
            std::fprintf(stderr, "\n");
        barShown_ = false;
    }
    bool json() const { return json_; }

  private:
    bool json_;
    bool terminal_;
    bool barShown_ = false;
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
    CliUpdateHost(const UsbLinkLibrary& link, Printer& printer) : link_(link), printer_(printer) {}

    bool UsbPresent() override { return link_.DevicePresent(); }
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
                           std::to_string(session.payloadLength()) + " bytes");
        return ok;
    }
    bool SerialConnected() override { return false; }
    void StartUartDownload(const std::string&) override {}

    void OnStageEvent(const StageEvent& event) override {
        const std::string stage = TextsOf(event.stage).name;
        switch (event.kind) {
            case StageEvent::Kind::kStarted:
                currentStage_ = stage;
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
            case StageEvent::Kind::kFinished:
                stageInit_[static_cast<int>(event.stage)] = lastInit_;
                printer_.Event({{"event", "stage_result"},
                                {"stage", stage},
                                {"outcome", OutcomeName(event.outcome)}});
                break;
        }
    }

    const std::string& lastMessage() const { return lastMessage_; }
    UsbInitResult InitOf(UpdateStage stage) const { return stageInit_[static_cast<int>(stage)]; }

  private:
    const UsbLinkLibrary& link_;
    Printer& printer_;
    std::string currentStage_;
    std::string lastMessage_;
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
        case UpdateOutcome::kSerialDisconnected:
            return kExitFailure;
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
    if (!folder)
        return ReportFailure(folder.error());
    if (auto st = UnpackPackage(options.package, g_ModelKey, *folder); !st) {
        RemoveUnpackedFiles();
        printer.Error(std::string("数据与下载工具不配对，请更换数据！\n") + st.error().message);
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

int RunUpdateCommand(UpdateOptions options) {
    if (!options.voice && !options.map && !options.software)
        options.voice = options.map = options.software = true;
    if (options.package.empty())
        options.package = ProgramFolder() + "/" + kPackageFileName;
    if (!LoadModelKeysFor(options.model))
        return kExitFailure;
    Printer printer(options.json);
    if (options.check)
        return CheckPackage(options, printer);

    auto link = UsbLinkLibrary::Load();
    if (!link) {
        printer.Error(std::string(kNoDeviceText) + "\n" + link.error().message);
        return kExitNoDevice;
    }
    CliUpdateHost host(*link, printer);
    UpdateRequest request{options.voice, options.map, options.software, options.model,
                          options.package};
    UpdateResult result = RunUpdate(host, request);
    if (!result.detail.empty())
        printer.Error(result.detail);
    const int exitCode = ExitCodeOf(result, host);
    const bool completed = result.outcome == UpdateOutcome::kCompleted;
    printer.Event({{"event", "summary"},
                   {"text", completed ? host.lastMessage() : std::string()},
                   {"exit_code", exitCode}});
    return exitCode;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand(
        "update",
        "Update the device from an update package (the voice, map and software images; all three "
        "when none is chosen).\nExit codes: 0 every selected stage succeeded, 1 failure, 2 usage, "
        "3 no device, 4 package does not match, 5 device refused the handshake, 6 transfer failed");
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
    command->callback([options, &exitCode] { exitCode = RunUpdateCommand(*options); });
}

}  // namespace tarvo::cli
