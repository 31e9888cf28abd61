// The console's main window: the banner, the choice of what to update, the
// update button and the USB status line, kept current by a presence poll.
// The serial controls, the key radios, the report, the USB text monitor and
// the content tool buttons are created too, but shown only in the advanced
// layout.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringDecoder>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/content_tools.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "link/usb_link.h"
#include "package/model_key_store.h"
#include "platform/interrupt_note.h"
#include "update/com_ports.h"
#include "update/device_choice.h"
#include "update/update_interrupt_note.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace tarvo {

class CGradientProgressCtrl;
class CTarvoDlg;
class CUsbDwn;

// The main window, for worker threads that report to it; null while there is none.
extern std::atomic<CTarvoDlg*> g_MainWnd;

// Posted to the main window from any thread: enable or disable the update
// button, or a device text for the monitor edit. Nothing happens without a
// main window.
void PostMainNotifyButton(bool enable);
void PostMainNotifyText(const QString& text);
// Sent by the serial watcher: returns once the main window has appended the
// text to the monitor edit (at once when called on the window's thread).
void SendSerialText(const QByteArray& text);

inline constexpr int kFirstPollMs = 100;
inline constexpr int kPollAbsentMs = 800;
inline constexpr int kPollPresentMs = 1000;
inline constexpr int kMonitorTextLimit = 0x4000;  // characters kept before the monitor empties
inline constexpr int kAboutCommand = 0x0010;

class CTarvoDlg : public QDialog {
    Q_OBJECT

  public:
    // With no link the window loads the USB link library when it opens and
    // keeps it until it closes (or Exit unloads it). advanced shows the
    // hidden controls in a larger window.
    explicit CTarvoDlg(std::unique_ptr<UsbLink> link = nullptr, bool advanced = false,
                       QWidget* parent = nullptr);
    ~CTarvoDlg() override;

    // Writes the members into their controls (the only direction data goes).
    void UpdateData();

    // The serial port's connection state and the UART branch of an update:
    // whether the port is connected, and a download of an image on it (the
    // image is opened before this returns; a download started while another
    // runs waits for it).
    bool SerialConnected() const;
    void StartUartDownload(const QString& imagePath);
    // Whether a UART download started is still going on.
    bool UartDownloadRunning() const;
    // Waits (running the event loop) until every UART download started has ended.
    void WaitForUartDownloads();

    // What the window shows and keeps (public, as the update workflow and
    // the serial code use them).
    ComSettings m_ComSettings;
    CComm m_Comm;
    int m_SerialConnected = 0;
    QComboBox* m_ComPortCombo = nullptr;
    QListWidget* m_StatusList = nullptr;
    QString m_SoftwarePath;
    QString m_VoicePath;
    QString m_MapPath;
    QIcon m_Icon;
    CGradientProgressCtrl* m_Progress = nullptr;
    QPushButton* m_UpdateButton = nullptr;
    QImage m_Banner;
    QComboBox* m_BaudCombo = nullptr;
    QLineEdit* m_Console = nullptr;
    QPushButton* m_ConnectButton = nullptr;
    QString m_UsbStatusText = QStringLiteral("USB: x");
    QPlainTextEdit* m_MonitorEdit = nullptr;
    std::atomic<bool> m_UsbPresent{false};
    QPushButton* m_ReadUsbButton = nullptr;
    std::atomic<bool> m_Monitoring{false};
    int m_UpdateVoice = 0;
    int m_UpdateMap = 0;
    int m_UpdateSoftware = 0;
    QString m_Report;
    // The key radios' choice, which is the model index an update uses: 10 at
    // start, 0 to 7 from the radios "加密A" to "加密H".
    int m_KeyChoice = kDefaultModelIndex;
    QString m_ProgramFolder;
    // The model key settings, read when the window opens (or by the first
    // update, when they could not be read then) and kept while it is open.
    ModelKeyStore modelKeys_;

    // True while OnUpdate runs: the button stays disabled and no second run starts.
    bool updateRunning_ = false;
    // Set by StopRun: the running update starts nothing more.
    bool stopRun_ = false;
    // The USB download dialog of the running stage, while it is open.
    CUsbDwn* activeDownload_ = nullptr;
    // What a signal would interrupt (the program's line when one ends it);
    // none when nobody prints it. The runs and serial downloads keep it current.
    InterruptNote* interruptNote_ = nullptr;
    UpdateInterruptNote runNote_{[this](const std::string& text) {
        if (interruptNote_)
            interruptNote_->Set(text);
    }};
    // Stops what an update is doing because the window is closing or the
    // application quits: the open USB download dialog ends (its sender stops
    // after the current write), a serial download ends as the port closes,
    // and the run starts no further step, so it removes the unpacked images
    // and returns.
    void StopRun();
    // Asks for the file Browse selects; empty when the user cancels. Tests
    // replace it.
    std::function<QString()> chooseFile_;
    // The window's USB link, which the presence poll, the text monitor and
    // the download dialog use; there from the window's opening on.
    UsbLink& GetUsbLink() { return *usbLink_; }
    // The devices an update may reach, listed when Update is clicked (the
    // link library's own list). Tests replace it.
    ReachableDeviceLister listDevices_;
    // Asks which of several devices to update: the chosen one's path, none
    // when the user cancels. Tests replace it.
    std::function<std::optional<std::string>(const std::vector<ReachableDevice>&)> chooseDevice_;

  signals:
    // StopRun was called: the run's pauses end at once.
    void RunStopRequested();

  public slots:
    void done(int result) override;
    void OnUpdate();
    void OnReset();
    void OnBrowse();
    void OnTimer();
    void OnSysCommand(int command);
    void OnCheckVoice();
    void OnCheckMap();
    void OnCheckSoftware();
    void OnKeyRadio(int modelIndex);
    void OnExit();
    void OnReadUsb();
    void OnOpenVoiceTool();
    void OnOpenHeaderGenTool();
    void OnOpenImageTool();
    // The COM port controls.
    void OnSelchangeComPort(int index);
    void OnSelchangeBaudRate(int index);
    void OnConnect();
    // The serial port's received text.
    void OnSerialText(const QByteArray& text);
    // The update button's state, or a device text for the monitor edit.
    void OnMainNotifyButton(bool enable);
    void OnMainNotifyText(const QString& text);

  protected:
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Before a run: the only device, or the one the user chooses among
    // several, becomes the link's device for the run. False when no run is
    // to start (the choice was cancelled, or the USB settings are wrong,
    // which a box says). previous gets the device chosen before, to select
    // again after the run, when a device was selected.
    bool SelectUpdateDevice(std::optional<std::string>& previous);
    void CreateControls();
    void ArrangeAdvanced();
    void AppendToMonitor(const QString& text);
    void StopUsbMonitor();
    int FillPortLists();
    void CloseSerialPort();

    std::unique_ptr<UsbLink> usbLink_;
    bool advanced_ = false;
    bool initialised_ = false;
    QTimer* timer1_ = nullptr;
    QLineEdit* softwarePathEdit_ = nullptr;
    QLabel* usbStatusLabel_ = nullptr;
    QPlainTextEdit* reportEdit_ = nullptr;
    QCheckBox* voiceCheck_ = nullptr;
    QCheckBox* mapCheck_ = nullptr;
    QCheckBox* softwareCheck_ = nullptr;
    std::array<QRadioButton*, 8> keyRadios_{};
    std::thread monitorThread_;
    std::atomic<bool> stopMonitor_{false};
    QStringDecoder serialDecoder_{QStringDecoder::Utf8};
    std::unique_ptr<UartDownloadObserver> uartView_;
    std::unique_ptr<UartDownloadQueue> uartDownloads_;
};

}  // namespace tarvo
