// tarvo-cli update as the update run's front end: the device through the USB
// link library's binding, the pauses as sleeps, the texts and events through
// the printer, and the serial downloads on the port the command connected.
#pragma once

#include <string>
#include <vector>

#include "cli/update_exit_codes.h"
#include "cli/update_printer.h"
#include "cli/update_progress.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "link/usb_link.h"
#include "update/update_interrupt_note.h"
#include "update/update_workflow.h"

namespace tarvo::cli {

class CliUpdateHost : public UpdateHost {
  public:
    CliUpdateHost(UsbLink& link, Printer& printer, UpdateInterruptNote& note)
        : link_(link), printer_(printer), note_(note) {}

    // The open serial port and the downloads that run on it.
    void UseSerial(CComm& port, UartDownloadQueue& downloads, SerialProgress& progress);

    bool UsbPresent() override;
    void AppendReport(const std::string& text) override { printer_.Text(text); }
    void AddStatusLine(const std::string& line) override { printer_.Line(line); }
    void PumpMessages(unsigned ms) override;
    void SetUpdateEnabled(bool) override {}
    void ResetStage() override {}
    void ShowWarning(const std::string& text) override { printer_.Error(text); }
    void ShowMessage(const std::string& text) override;
    bool RunUsbDownload(const std::string& imagePath, const std::string& label,
                        const UsbSessionKeys& keys) override;
    bool SerialConnected() override { return port_ && port_->connected(); }
    void StartUartDownload(const std::string& imagePath) override;
    // The run locks the USB device; the serial device is locked by the
    // command itself before it opens the port.
    std::vector<std::string> DeviceIdentities() override { return UpdateDevices({}); }
    void OnStageEvent(const StageEvent& event) override;

    // The summary box's text, once the run has shown it.
    const std::string& lastMessage() const { return lastMessage_; }
    // How each stage's USB session began, for the exit code.
    const StageSessionStarts& sessionStarts() const { return stageInit_; }

  private:
    UsbLink& link_;
    Printer& printer_;
    UpdateInterruptNote& note_;
    std::string currentStage_;
    UpdateStage currentStageId_ = UpdateStage::kVoice;
    std::string lastMessage_;
    CComm* port_ = nullptr;
    UartDownloadQueue* downloads_ = nullptr;
    SerialProgress* serialProgress_ = nullptr;
    UsbInitResult lastInit_ = UsbInitResult::kReady;
    StageSessionStarts stageInit_ = {UsbInitResult::kReady, UsbInitResult::kReady,
                                     UsbInitResult::kReady};
};

}  // namespace tarvo::cli
