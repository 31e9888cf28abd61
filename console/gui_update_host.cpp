/*
 * Carries out the update run's requests on the main window: it writes report and status text,
 * waits without freezing the window, and starts USB or serial downloads. The run announces a stage
 * through OnStageEvent before its download, because the remembered stage decides which path member
 * of the window is filled. A stop requested on the window breaks off a pause or an open download
 * dialog.
 */
#include "console/gui_update_host.h"

#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "console/console_globals.h"
#include "console/tarvo_dlg.h"
#include "console/usb_dwn.h"
#include "guisupport/message_box.h"

namespace tarvo {

bool GuiUpdateHost::UsbPresent() {
    return window_.m_UsbPresent;
}

void GuiUpdateHost::AppendReport(const std::string& text) {
    window_.m_Report += QString::fromStdString(text);
    // m_Report is only the stored text; UpdateData copies it into the visible edit.
    window_.UpdateData();
}

void GuiUpdateHost::AddStatusLine(const std::string& line) {
    QListWidget* list = window_.m_StatusList;
    list->addItem(QString::fromStdString(line));
    list->setCurrentRow(list->count() - 1);  // the new line is the anchor
}

void GuiUpdateHost::PumpMessages(unsigned ms) {
    // The stop signal is not repeated, so a pause begun after it would run its full time.
    if (window_.m_StopRun)
        return;
    QEventLoop loop;
    bool elapsed = false;
    // With the loop as context object, a timer still pending after an early stop is dropped with
    // the loop and cannot touch the dead locals.
    QTimer::singleShot(static_cast<int>(ms), &loop, [&] {
        elapsed = true;
        loop.quit();
    });
    QObject::connect(&window_, &CTarvoDlg::RunStopRequested, &loop, &QEventLoop::quit);
    loop.exec();
    // Ended neither by its time nor by a stop: the application is quitting,
    // which ends every event loop, and the run ends with it.
    if (!elapsed && !window_.m_StopRun)
        window_.StopRun();
}

void GuiUpdateHost::SetUpdateEnabled(bool enabled) {
    window_.m_UpdateButton->setEnabled(enabled);
}

void GuiUpdateHost::ResetStage() {
    // OnReset also clears the three stage paths and the status list, not just the progress bar.
    window_.OnReset();
}

void GuiUpdateHost::ShowWarning(const std::string& text) {
    WarningBox(QString::fromStdString(text));
}

void GuiUpdateHost::ShowMessage(const std::string& text) {
    PlainBox(&window_, QString::fromStdString(text));
}

bool GuiUpdateHost::RunUsbDownload(const std::string& imagePath, const std::string& label) {
    if (window_.m_StopRun)
        return false;
    SetStagePath(imagePath);
    // The dialog is not given the path or label as arguments, so both globals must be set before
    // it runs.
    g_DownloadPath = imagePath;
    g_DownloadLabel = label;
    CUsbDwn session(window_.UsbPipeOpener());
    // StopRun rejects the dialog through this pointer, so it is set only while the local session
    // exists.
    window_.m_ActiveDownload = &session;
    session.exec();
    if (session.isVisible()) {
        // The dialog's loop ended while it was still open: the application
        // is quitting. The sender stops, and so does the run.
        session.reject();
        window_.StopRun();
    }
    window_.m_ActiveDownload = nullptr;
    return g_DownloadOk != 0;
}

bool GuiUpdateHost::SerialConnected() {
    return window_.SerialConnected();
}

void GuiUpdateHost::StartUartDownload(const std::string& imagePath) {
    SetStagePath(imagePath);
    window_.m_RunNote.OnSerialQueued(stage_);
    window_.StartUartDownload(QFile::decodeName(imagePath.c_str()));
}

std::vector<std::string> GuiUpdateHost::DeviceIdentities() {
    return UpdateDevices(window_.SerialConnected() ? window_.m_Comm.devicePath() : std::string());
}

void GuiUpdateHost::OnStageEvent(const StageEvent& event) {
    window_.m_RunNote.OnStageEvent(event);
    // Other event kinds leave the stage as it is, so a download started later in the stage still
    // finds its path member.
    if (event.kind == StageEvent::Kind::kStarted)
        stage_ = event.stage;
}

bool GuiUpdateHost::StopRequested() {
    return window_.m_StopRun;
}

void GuiUpdateHost::SetStagePath(const std::string& imagePath) {
    const QString path = QString::fromStdString(imagePath);
    switch (stage_) {
        case UpdateStage::kVoice:
            window_.m_VoicePath = path;
            break;
        case UpdateStage::kMap:
            window_.m_MapPath = path;
            break;
        case UpdateStage::kSoftware:
            window_.m_SoftwarePath = path;
            break;
    }
}

}  // namespace tarvo
