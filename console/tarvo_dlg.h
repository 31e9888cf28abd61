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
#include <string>
#include <thread>

#include "console/content_tools.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "platform/interrupt_note.h"
#include "update/com_ports.h"
#include "update/update_interrupt_note.h"
#include "update/usb_link.h"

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
    // With no link the window loads the USB link library into g_UsbLibrary
    // when it opens. advanced shows the hidden controls in a larger window.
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
    int m_KeyChoice = 10;
    QString m_ProgramFolder;

    // True while OnUpdate runs: the button stays disabled and no second run starts.
    bool m_UpdateRunning = false;
    // Set by StopRun: the running update starts nothing more.
    bool m_StopRun = false;
    // The USB download dialog of the running stage, while it is open.
    CUsbDwn* m_ActiveDownload = nullptr;
    // What a signal would interrupt (the program's line when one ends it);
    // none when nobody prints it. The runs and serial downloads keep it current.
    InterruptNote* m_InterruptNote = nullptr;
    UpdateInterruptNote m_RunNote{[this](const std::string& text) {
        if (m_InterruptNote)
            m_InterruptNote->Set(text);
    }};
    // Stops what an update is doing because the window is closing or the
    // application quits: the open USB download dialog ends (its sender stops
    // after the current write), a serial download ends as the port closes,
    // and the run starts no further step, so it removes the unpacked images
    // and returns.
    void StopRun();
    // Asks for the file Browse selects; empty when the user cancels. Tests
    // replace it.
    std::function<QString()> m_ChooseFile;
    // Opens a device pipe through the window's USB link (for the download dialog).
    std::function<int(const char*)> UsbPipeOpener();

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
    void CreateControls();
    void ArrangeAdvanced();
    void AppendToMonitor(const QString& text);
    void StopUsbMonitor();
    int FillPortLists();
    void CloseSerialPort();

    std::unique_ptr<UsbLink> m_UsbLink;
    bool m_Advanced = false;
    bool m_Initialised = false;
    QTimer* m_Timer1 = nullptr;
    QLineEdit* m_SoftwarePathEdit = nullptr;
    QLabel* m_UsbStatusLabel = nullptr;
    QPlainTextEdit* m_ReportEdit = nullptr;
    QCheckBox* m_VoiceCheck = nullptr;
    QCheckBox* m_MapCheck = nullptr;
    QCheckBox* m_SoftwareCheck = nullptr;
    std::array<QRadioButton*, 8> m_KeyRadios{};
    std::thread m_MonitorThread;
    std::atomic<bool> m_StopMonitor{false};
    QStringDecoder m_SerialDecoder{QStringDecoder::Utf8};
    std::unique_ptr<UartDownloadObserver> m_UartView;
    std::unique_ptr<UartDownloadQueue> m_UartDownloads;
};

}  // namespace tarvo
