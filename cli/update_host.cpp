/*
 * Carries out the steps of an update run on the USB link and the serial queue, and turns its
 * events into printed text and JSON. The stage events frame the downloads: kStarted sets the
 * current stage and resets lastInit_, a USB download may overwrite lastInit_, and kFinished files
 * it under the stage. The downloads take their stage from that state, so kStarted has to come
 * before them. UseSerial has to be called before the first serial download.
 */
#include "cli/update_host.h"

#include "platform/clock.h"

namespace tarvo::cli {

namespace {

// A stage's outcome as the JSON events name it.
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

nlohmann::json HeaderEvent(const std::string& stage, const DownloadHeader& header) {
    return {{"event", "header"},
            {"stage", stage},
            {"port", header.IsUsb() ? "usb" : "uart"},
            {"flash_memory", header.flash_memory},
            {"file_size", header.file_size},
            {"packet_count", header.packet_count}};
}

}  // namespace

// Only addresses are kept: the three objects stay the caller's and must live as long as the host
// may use them.
void CliUpdateHost::UseSerial(CComm& port, UartDownloadQueue& downloads, SerialProgress& progress) {
    port_ = &port;
    downloads_ = &downloads;
    serialProgress_ = &progress;
}

bool CliUpdateHost::UsbPresent() {
    // The device is checked for a reason only when it looks absent, so the usual case prints
    // nothing.
    if (IsUsbDevicePresent(link_))
        return true;
    // A device the link library refuses to trust looks absent: say why.
    if (Status trusted = link_.CheckDevice(); !trusted)
        printer_.Error(trusted.error().message);
    return false;
}

// A terminal program has no window messages to serve, so the wait is a plain sleep.
void CliUpdateHost::PumpMessages(unsigned ms) {
    SleepMs(ms);
}

void CliUpdateHost::ShowMessage(const std::string& text) {
    // Kept because UpdateDevice repeats the last message in its summary event when the run
    // completed.
    lastMessage_ = text;
    // The bar is ended first, so that the text does not land on the bar's line.
    printer_.EndBar();
    printer_.Text(text + "\r\n");
    printer_.Event({{"event", "message"}, {"kind", "plain"}, {"text", text}});
}

bool CliUpdateHost::RunUsbDownload(const std::string& imagePath, const std::string& label,
                                   const UsbSessionKeys& keys) {
    UsbDownloadSession session(link_);
    const UsbInitResult init = session.Initialise(imagePath, keys);
    // Stored before the switch, so that the early returns leave their reason for the exit code
    // too.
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
    // Ends the bar after success and failure alike, and before the error below is printed.
    printer_.EndBar();
    // A stop after 4096 of 10000 bytes reads "the transfer ended after 4096 of 10000 bytes",
    // followed by the session's detail when there is one.
    if (!ok)
        printer_.Error("the transfer ended after " + std::to_string(session.sent()) + " of " +
                       std::to_string(session.payloadLength()) + " bytes" +
                       (session.detail().empty() ? "" : ": " + session.detail()));
    return ok;
}

void CliUpdateHost::StartUartDownload(const std::string& imagePath) {
    // The stage is queued before the download starts, so that progress can be matched to it from
    // the first report.
    serialProgress_->Queue(currentStageId_);
    downloads_->Start(imagePath);
}

void CliUpdateHost::OnStageEvent(const StageEvent& event) {
    // The note gets every event, including the unpacking ones that print nothing here.
    note_.OnStageEvent(event);
    const std::string stage = TextsOf(event.stage).name;
    switch (event.kind) {
        case StageEvent::Kind::kUnpacking:
        case StageEvent::Kind::kUnpacked:
            break;
        case StageEvent::Kind::kStarted:
            currentStage_ = stage;
            currentStageId_ = event.stage;
            // Without this reset, a stage that opens no USB session would file the previous
            // stage's result: after a refused voice download, a map image sent over serial would
            // count as refused as well.
            lastInit_ = UsbInitResult::kReady;
            printer_.Event({{"event", "stage_start"}, {"stage", stage}});
            break;
        case StageEvent::Kind::kHeader:
            printer_.Event(HeaderEvent(stage, event.header));
            break;
        case StageEvent::Kind::kFinished: {
            // The slot is the stage's number, the same index ExitCodeOf uses for the session
            // starts.
            stageInit_[static_cast<int>(event.stage)] = lastInit_;
            nlohmann::json result = {{"event", "stage_result"},
                                     {"stage", stage},
                                     {"outcome", OutcomeName(event.outcome)}};
            if (!event.detail.empty()) {
                result["detail"] = event.detail;
                // In JSON mode the detail already travels in the result event, so the separate
                // error is left out.
                if (!printer_.json())
                    printer_.Error(stage + ": " + event.detail);
            }
            printer_.Event(std::move(result));
            break;
        }
    }
}

}  // namespace tarvo::cli
