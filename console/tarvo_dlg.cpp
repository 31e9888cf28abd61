#include "console/tarvo_dlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "console/about_dlg.h"
#include "console/artwork.h"
#include "console/device_chooser.h"
#include "console/gui_update_host.h"
#include "console/usb_dwn.h"
#include "guisupport/dialog_units.h"
#include "guisupport/message_box.h"
#include "package/package_format.h"
#include "platform/program_path.h"
#include "update/update_texts.h"
#include "update/usb_monitor.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {

std::atomic<CTarvoDlg*> g_MainWnd{nullptr};

namespace {

const QString kUsbAbsentText = QStringLiteral("USB连接状态: 失败");
const QString kUsbPresentText = QStringLiteral("USB连接状态: 成功");
const QString kAboutMenuText = QStringLiteral("Corvane Information(&A)...");
constexpr int kSerialTextBufferSize = 1024;

// The window's font: 9 points (12 pixels) with CJK glyphs.
QFont DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    return font;
}

// Line breaks in device and report texts are CR LF; the edits break on LF alone.
QString WithoutCarriageReturns(QString text) {
    text.remove(QLatin1Char('\r'));
    return text;
}

}  // namespace

void PostMainNotifyButton(bool enable) {
    if (CTarvoDlg* window = g_MainWnd.load())
        QMetaObject::invokeMethod(
            window, [window, enable] { window->OnMainNotifyButton(enable); }, Qt::QueuedConnection);
}

void PostMainNotifyText(const QString& text) {
    if (CTarvoDlg* window = g_MainWnd.load())
        QMetaObject::invokeMethod(
            window, [window, text] { window->OnMainNotifyText(text); }, Qt::QueuedConnection);
}

void SendSerialText(const QByteArray& text) {
    CTarvoDlg* window = g_MainWnd.load();
    if (!window)
        return;
    Qt::ConnectionType how = window->thread() == QThread::currentThread()
                                 ? Qt::DirectConnection
                                 : Qt::BlockingQueuedConnection;
    QMetaObject::invokeMethod(
        window, [window, text] { window->OnSerialText(text); }, how);
}

CTarvoDlg::CTarvoDlg(std::unique_ptr<UsbLink> link, bool advanced, QWidget* parent)
    : QDialog(parent), usbLink_(std::move(link)), advanced_(advanced) {
    setWindowTitle(QStringLiteral("GPS更新服务"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    // Group frames with their title set into the top line, so a group's
    // controls sit inside its frame at their dialog-unit places.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 7px;"
        " padding-top: 4px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; padding: 0 2px; }"));
    m_Icon = MakeAppIcon();
    m_Banner = DrawBanner();
    CreateControls();

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("timer1"));
    connect(timer1_, &QTimer::timeout, this, &CTarvoDlg::OnTimer);

    connect(m_UpdateButton, &QPushButton::clicked, this, &CTarvoDlg::OnUpdate);
    chooseFile_ = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(),
                                            QStringLiteral("All File(*.*) (*)"));
    };
    listDevices_ = ListReachableDevices;
    chooseDevice_ = [this](const std::vector<ReachableDevice>& devices) {
        return ChooseDeviceDialog(this, devices);
    };
    connect(voiceCheck_, &QCheckBox::clicked, this, &CTarvoDlg::OnCheckVoice);
    connect(mapCheck_, &QCheckBox::clicked, this, &CTarvoDlg::OnCheckMap);
    connect(softwareCheck_, &QCheckBox::clicked, this, &CTarvoDlg::OnCheckSoftware);
    for (int i = 0; i < 8; ++i)
        connect(keyRadios_[i], &QRadioButton::clicked, this, [this, i] { OnKeyRadio(i); });
    auto button = [this](const char* name) {
        return findChild<QPushButton*>(QString::fromLatin1(name));
    };
    connect(button("1012"), &QPushButton::clicked, this, &CTarvoDlg::OnExit);
    connect(button("1006"), &QPushButton::clicked, this, &CTarvoDlg::OnReset);
    connect(button("1009"), &QPushButton::clicked, this, &CTarvoDlg::OnBrowse);
    connect(m_ReadUsbButton, &QPushButton::clicked, this, &CTarvoDlg::OnReadUsb);
    connect(button("1017"), &QPushButton::clicked, this, &CTarvoDlg::OnOpenVoiceTool);
    connect(button("1027"), &QPushButton::clicked, this, &CTarvoDlg::OnOpenHeaderGenTool);
    connect(button("1021"), &QPushButton::clicked, this, &CTarvoDlg::OnOpenImageTool);
    connect(m_ComPortCombo, &QComboBox::activated, this, &CTarvoDlg::OnSelchangeComPort);
    connect(m_BaudCombo, &QComboBox::activated, this, &CTarvoDlg::OnSelchangeBaudRate);
    connect(m_ConnectButton, &QPushButton::clicked, this, &CTarvoDlg::OnConnect);
}

CTarvoDlg::~CTarvoDlg() {
    // Workers stop finding the window first, then the monitor is ended.
    CTarvoDlg* self = this;
    g_MainWnd.compare_exchange_strong(self, nullptr);
    StopUsbMonitor();
    CloseSerialPort();
}

void CTarvoDlg::showEvent(QShowEvent* event) {
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CTarvoDlg::OnInitDialog() {
    UpdateData();  // status line "USB: x", nothing ticked, no key radio on

    m_Progress->SetRange(0, 100);
    m_Progress->SetPos(0);
    m_Progress->SetStartColor(ColorFromColorRef(0x000000));
    m_Progress->SetEndColor(ColorFromColorRef(0xFF0000));
    m_Progress->SetTextColor(ColorFromColorRef(0xFFFFFF));
    m_Progress->ShowPercent(true);

    m_UpdateButton->setEnabled(true);
    m_ReadUsbButton->setEnabled(false);
    setWindowIcon(m_Icon);

    // The window is as wide as the banner and 120 pixels taller, centred on
    // the screen; the advanced layout adds its panels beside and below.
    int width = m_Banner.width();
    int height = m_Banner.height() + 120;
    if (advanced_) {
        ArrangeAdvanced();
        width += 520;
        height = 680;
    }
    setFixedSize(width, height);
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        CentredOrigin origin =
            CentreOnScreen(screen->geometry().width(), screen->geometry().height(), width, height);
        move(screen->geometry().x() + origin.left, screen->geometry().y() + origin.top);
    }
    update();

    if (!usbLink_) {
        // Without the library every test for the device answers "absent".
        auto library = LibraryUsbLink::Load();
        usbLink_ = library ? std::make_unique<LibraryUsbLink>(std::move(*library))
                           : std::make_unique<LibraryUsbLink>();
    }
    // A missing or damaged key file is reported when an update is started. A
    // key file other users can read is used with a warning: in the report and
    // in a box once the window is up.
    KeyFileWarnings keyWarnings;
    if (auto loaded = modelKeys_.Load())
        keyWarnings = std::move(*loaded);
    m_ProgramFolder = QString::fromStdString(ProgramFolder());
    if (!m_ProgramFolder.endsWith(QLatin1Char('/')))
        m_ProgramFolder += QLatin1Char('/');
    FillPortLists();

    m_Report = QStringLiteral("V1.0\r\n");
    for (const std::string& warning : keyWarnings) {
        const QString text = QString::fromStdString(warning);
        m_Report += QStringLiteral("warning: ") + text + QStringLiteral("\r\n");
        QTimer::singleShot(0, this, [text] { WarningBox(text); });
    }
    UpdateData();
    reportEdit_->setFocus();
    timer1_->start(kFirstPollMs);
    g_MainWnd = this;
    return true;
}

void CTarvoDlg::UpdateData() {
    softwarePathEdit_->setText(m_SoftwarePath);
    usbStatusLabel_->setText(m_UsbStatusText);
    voiceCheck_->setChecked(m_UpdateVoice != 0);
    mapCheck_->setChecked(m_UpdateMap != 0);
    softwareCheck_->setChecked(m_UpdateSoftware != 0);
    const QString report = WithoutCarriageReturns(m_Report);
    if (reportEdit_->toPlainText() != report)
        reportEdit_->setPlainText(report);
    for (int i = 0; i < 8; ++i) {
        // A checked radio of an exclusive group cannot be unchecked directly.
        QRadioButton* radio = keyRadios_[i];
        radio->setAutoExclusive(false);
        radio->setChecked(i == m_KeyChoice);
        radio->setAutoExclusive(true);
    }
}

void CTarvoDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_Banner);
}

void CTarvoDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The window manager's own menu cannot be extended here, so the About
    // command is offered on the window's context menu.
    QMenu menu(this);
    QAction* about = menu.addAction(kAboutMenuText);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    menu.exec(event->globalPos());
}

void CTarvoDlg::keyPressEvent(QKeyEvent* event) {
    // Enter closes the window as OK does when no button has the focus.
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused && focused->isVisible()) {
            if (focused->isEnabled())
                focused->click();
            return;
        }
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTarvoDlg::OnSysCommand(int command) {
    int id = command & 0xFFFF;
    if (id >= 0x0010 && id <= 0x001F) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CTarvoDlg::done(int result) {
    // Closing the window ends the program: what an update is doing stops
    // first, and the run unwinds (removing its images) once this returns.
    if (updateRunning_ || UartDownloadRunning())
        StopRun();
    QDialog::done(result);
}

void CTarvoDlg::StopRun() {
    stopRun_ = true;
    if (activeDownload_ && activeDownload_->isVisible())
        activeDownload_->reject();
    if (UartDownloadRunning()) {
        // The download ends at its next read or write; later ones find the
        // port closed and send nothing.
        CloseSerialPort();
        m_SerialConnected = 0;
        m_ConnectButton->setText(QString::fromLatin1(kConnectText));
    }
    emit RunStopRequested();
}

void CTarvoDlg::OnUpdate() {
    if (updateRunning_)
        return;  // no run nested in another
    std::optional<std::string> previousDevice;
    if (!SelectUpdateDevice(previousDevice))
        return;
    updateRunning_ = true;
    stopRun_ = false;
    runNote_.OnRunStarted();
    GuiUpdateHost host(*this);
    UpdateRequest request;
    request.voice = m_UpdateVoice == 1;
    request.map = m_UpdateMap == 1;
    request.software = m_UpdateSoftware == 1;
    request.modelIndex = m_KeyChoice;
    request.packagePath = (m_ProgramFolder + QString::fromLatin1(kPackageFileName)).toStdString();
    RunUpdate(host, request, modelKeys_);
    runNote_.OnRunEnded();
    // The choice lasts for the run: with several devices attached the next
    // click asks again.
    if (previousDevice)
        usbLink_->SelectDevice(*previousDevice);
    updateRunning_ = false;
}

void CTarvoDlg::OnReset() {
    m_StatusList->clear();
    m_SoftwarePath.clear();
    m_VoicePath.clear();
    m_MapPath.clear();
    m_Progress->SetPos(0);
    m_MonitorEdit->clear();
    UpdateData();
}

void CTarvoDlg::OnBrowse() {
    const QString path = chooseFile_ ? chooseFile_() : QString();
    if (!path.isEmpty()) {
        m_SoftwarePath = path;
        m_StatusList->addItem(path + QStringLiteral(" Selected ..."));
        m_UpdateButton->setEnabled(true);
    }
    UpdateData();
}

void CTarvoDlg::OnTimer() {
    if (!IsUsbDevicePresent(*usbLink_)) {
        m_UsbStatusText = kUsbAbsentText;
        m_UsbPresent = false;
        m_ReadUsbButton->setEnabled(false);
        timer1_->start(kPollAbsentMs);
    } else {
        m_UsbStatusText = kUsbPresentText;
        m_UsbPresent = true;
        if (!m_Monitoring)
            m_ReadUsbButton->setEnabled(true);
        timer1_->start(kPollPresentMs);
    }
    UpdateData();
}

void CTarvoDlg::OnCheckVoice() {
    m_UpdateVoice = m_UpdateVoice ? 0 : 1;
    UpdateData();
}

void CTarvoDlg::OnCheckMap() {
    m_UpdateMap = m_UpdateMap ? 0 : 1;
    UpdateData();
}

void CTarvoDlg::OnCheckSoftware() {
    m_UpdateSoftware = m_UpdateSoftware ? 0 : 1;
    UpdateData();
}

void CTarvoDlg::OnKeyRadio(int modelIndex) {
    // The next update uses this model, and the next refresh leaves the radio on.
    m_KeyChoice = modelIndex;
}

void CTarvoDlg::OnExit() {
    // A run stops while the link library it sends through is still loaded.
    if (updateRunning_ || UartDownloadRunning())
        StopRun();
    StopUsbMonitor();
    if (usbLink_)
        usbLink_->Unload();
    reject();
}

void CTarvoDlg::OnReadUsb() {
    if (!RequestUsbText(*usbLink_)) {
        ShowMessageBox(this, QStringLiteral("Can't open USB device.\n"), QStringLiteral("Error"),
                       MessageIcon::Information);
        return;
    }
    m_ReadUsbButton->setEnabled(false);
    m_Monitoring = true;
    if (monitorThread_.joinable())
        monitorThread_.join();  // the previous monitor has ended: it cleared m_Monitoring
    stopMonitor_ = false;
    monitorThread_ = std::thread([this] {
        QStringDecoder decoder(QStringDecoder::Utf8);
        RunUsbMonitor(*usbLink_, m_UsbPresent, stopMonitor_, [this, &decoder](std::string text) {
            QString decoded = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
            QMetaObject::invokeMethod(
                this, [this, decoded] { OnMainNotifyText(decoded); }, Qt::QueuedConnection);
        });
        m_Monitoring = false;
    });
}

void CTarvoDlg::StopUsbMonitor() {
    stopMonitor_ = true;
    if (monitorThread_.joinable())
        monitorThread_.join();
}

void CTarvoDlg::OnOpenVoiceTool() {
    OpenContentTool(ContentTool::Voice);
}

void CTarvoDlg::OnOpenHeaderGenTool() {
    OpenContentTool(ContentTool::HeaderGeneration);
}

void CTarvoDlg::OnOpenImageTool() {
    OpenContentTool(ContentTool::Image);
}

void CTarvoDlg::AppendToMonitor(const QString& text) {
    QTextCursor cursor = m_MonitorEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(WithoutCarriageReturns(text));
    m_MonitorEdit->setTextCursor(cursor);
    m_MonitorEdit->ensureCursorVisible();
}

void CTarvoDlg::OnSerialText(const QByteArray& text) {
    // At most one text buffer's worth, up to its terminating zero.
    QByteArray bytes = text.left(kSerialTextBufferSize - 1);
    qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    AppendToMonitor(serialDecoder_.decode(bytes));
}

void CTarvoDlg::OnMainNotifyButton(bool enable) {
    // A download's end notice must not let a second run start inside this one.
    if (enable && updateRunning_)
        return;
    m_UpdateButton->setEnabled(enable);
    UpdateData();
}

void CTarvoDlg::OnMainNotifyText(const QString& text) {
    // The document counts one more character than its text: the end of its last line.
    int length = m_MonitorEdit->document()->characterCount() - 1;
    if (length > kMonitorTextLimit)
        m_MonitorEdit->clear();
    AppendToMonitor(text);
}

}  // namespace tarvo
