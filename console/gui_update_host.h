// The main window as the update run's front end: the report and status list,
// the pauses as local event loops, the message boxes, and the USB download
// dialog for each USB stage. The window's StopRun ends the pauses and the
// open download dialog, and the run then stops.
#pragma once

#include "update/update_workflow.h"

namespace tarvo {

class CTarvoDlg;

class GuiUpdateHost : public UpdateHost {
  public:
    explicit GuiUpdateHost(CTarvoDlg& window) : window_(window) {}

    bool UsbPresent() override;
    void AppendReport(const std::string& text) override;
    void AddStatusLine(const std::string& line) override;
    void PumpMessages(unsigned ms) override;
    void SetUpdateEnabled(bool enabled) override;
    void ResetStage() override;
    void ShowWarning(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    bool RunUsbDownload(const std::string& imagePath, const std::string& label,
                        const UsbSessionKeys& keys) override;
    bool SerialConnected() override;
    void StartUartDownload(const std::string& imagePath) override;
    std::vector<std::string> DeviceIdentities() override;
    void OnStageEvent(const StageEvent& event) override;
    bool StopRequested() override;

  private:
    // The window's path member of the running stage.
    void SetStagePath(const std::string& imagePath);

    CTarvoDlg& window_;
    UpdateStage stage_ = UpdateStage::kVoice;
};

}  // namespace tarvo
