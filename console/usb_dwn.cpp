#include "console/usb_dwn.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "console/console_globals.h"
#include "console/tarvo_dlg.h"
#include "guisupport/message_box.h"
#include "package/model_keys.h"
#include "update/usb_link.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {

namespace {

const QString kErrorCaption = QStringLiteral("Error");

// Opens a pipe through the USB link library, loaded by name for the opening
// and released again; -1 when the library or its "open_file" is missing.
int OpenPipeThroughLibrary(const char* pipe) {
    auto library = DynamicLibrary::Load(kUsbLinkLibraryName);
    if (!library)
        return -1;
    LibraryUsbLink link(*library);
    return link.OpenFile(pipe);
}

QLabel* AddField(QGridLayout* grid, QWidget* parent, int row, const char* caption, const char* id,
                 bool shown) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    auto* field = new QLabel(QStringLiteral(".."), parent);
    field->setObjectName(QString::fromLatin1(id));
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    label->setVisible(shown);
    field->setVisible(shown);
    return field;
}

// Sends the session's reports to the dialog through the bridge.
class DialogObserver : public UsbSessionObserver {
  public:
    DialogObserver(CUsbDwn* dialog, UsbStatusBridge& bridge) : dialog_(dialog), bridge_(bridge) {}

    void OnUsbStatus(int code, const std::string& text) override {
        CUsbDwn* dialog = dialog_;
        QString value = QString::fromStdString(text);
        bridge_.Call([dialog, code, value] { dialog->OnStatus(code, value); });
    }
    void OnUsbProgress(std::uint32_t value) override {
        if (value == lastProgress_)
            return;  // the bar already shows it
        lastProgress_ = value;
        CUsbDwn* dialog = dialog_;
        bridge_.Call([dialog, value] { dialog->OnProgress(value); });
    }

  private:
    CUsbDwn* dialog_;
    UsbStatusBridge& bridge_;
    std::uint32_t lastProgress_ = UINT32_MAX;
};

}  // namespace

void UsbStatusBridge::Call(std::function<void()> call) {
    std::shared_ptr<State> state = state_;
    {
        // The report before this one must have been applied first.
        std::unique_lock lock(state->mutex);
        state->applied.wait(lock, [&] { return state->done == state->posted || state->cancelled; });
        ++state->posted;
    }
    QMetaObject::invokeMethod(
        dialog_,
        [state, call = std::move(call)] {
            call();
            {
                std::lock_guard lock(state->mutex);
                ++state->done;
            }
            state->applied.notify_all();
        },
        Qt::QueuedConnection);
}

void UsbStatusBridge::Cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->applied.notify_all();
}

CUsbDwn::CUsbDwn(UsbDownloadSession::OpenPipeFn openPipe, QWidget* parent)
    : QDialog(parent),
      m_Session(openPipe ? std::move(openPipe)
                         : UsbDownloadSession::OpenPipeFn(OpenPipeThroughLibrary)) {
    setObjectName(QStringLiteral("150"));
    setWindowTitle(QStringLiteral("下载状态"));
    // A caption and a modal frame, no system menu: there is no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    auto* grid = new QGridLayout(this);
    m_LabelText = AddField(grid, this, 0, "File name:", "1051", true);
    auto* progressCaption = new QLabel(QStringLiteral("下载:"), this);
    m_Progress = new CGradientProgressCtrl(this);
    m_Progress->setObjectName(QStringLiteral("1014"));
    m_Progress->setMinimumSize(260, 20);
    grid->addWidget(progressCaption, 1, 0);
    grid->addWidget(m_Progress, 1, 1);
    m_SpeedText = AddField(grid, this, 2, "下载速度:", "1048", true);
    // Created hidden: the sizes, the packet line and summary, the elapsed time.
    m_SizesText = new QLabel(QStringLiteral(".."), this);
    m_SizesText->setObjectName(QStringLiteral("1046"));
    m_SizesText->hide();
    m_PacketLineText = new QLabel(QStringLiteral(".."), this);
    m_PacketLineText->setObjectName(QStringLiteral("1050"));
    m_PacketLineText->hide();
    m_ElapsedText = AddField(grid, this, 3, "Time elapsed:", "1047", false);
    m_SpareText = new QLabel(QStringLiteral(".."), this);
    m_SpareText->setObjectName(QStringLiteral("1049"));
    m_SpareText->hide();
    auto* sec = new QLabel(QStringLiteral("sec"), this);
    sec->hide();
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("1026"));
    edit->hide();
    // Hidden, yet Enter and Escape still end the dialog through them.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setAutoDefault(false);
    ok->hide();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    cancel->hide();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

CUsbDwn::~CUsbDwn() {
    // Ending the window stops the sender at its next write.
    FinishSender();
}

void CUsbDwn::SetTimeouts(unsigned replyMs, unsigned writeStallMs) {
    m_Session.SetTimeouts(replyMs, writeStallMs);
}

void CUsbDwn::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_Initialised) {
        m_Initialised = true;
        g_DownloadOk = 0;  // until the device has taken every byte
        // Inside the modal loop, so that a failed handshake can end it.
        QTimer::singleShot(0, this, &CUsbDwn::OnInitDialog);
    }
}

void CUsbDwn::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            findChild<QPushButton*>(QStringLiteral("1"))->click();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            findChild<QPushButton*>(QStringLiteral("2"))->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CUsbDwn::OnInitDialog() {
    if (!isVisible())
        return;  // ended before it began: nothing is sent
    m_Path = g_DownloadPath;
    const QString label = QString::fromStdString(g_DownloadLabel);

    SelectModelKeys(g_ModelIndex);
    switch (m_Session.Initialise(m_Path, SelectedUsbSessionKeys())) {
        case UsbInitResult::kNoDevice:
            ShowMessageBox(this, QString::fromUtf8(kUsbCannotOpenText), kErrorCaption,
                           MessageIcon::Information);
            m_PacketLine = QString::fromStdString(m_Session.detail());
            UpdateData();
            reject();
            return;
        case UsbInitResult::kRefused:
            ShowMessageBox(this, QString::fromUtf8(kUsbDeviceRefusedText),
                           QApplication::applicationName(), MessageIcon::None);
            reject();
            return;
        case UsbInitResult::kImageUnreadable:
            ShowMessageBox(this, QString::fromStdString(m_Session.detail()), kErrorCaption,
                           MessageIcon::Information);
            m_PacketLine = QString::fromStdString(m_Session.detail());
            UpdateData();
            reject();
            return;
        case UsbInitResult::kReady:
            break;
    }
    m_Sender = std::thread([this] { SenderThread(); });
    OnStatus(kUsbStatusLabel, label);

    m_Progress->SetRange(0, 100);
    m_Progress->SetPos(0);
    m_Progress->SetStartColor(ColorFromColorRef(0x808000));  // RGB(0,128,128)
    m_Progress->SetEndColor(ColorFromColorRef(0x800000));    // RGB(0,0,128)
    m_Progress->SetTextColor(ColorFromColorRef(0x008000));   // RGB(0,128,0)
    m_Progress->ShowPercent(true);
}

void CUsbDwn::SenderThread() {
    DialogObserver observer(this, m_Bridge);
    const bool completed = m_Session.Send(observer);
    // The main window may take updates again; then the dialog ends itself.
    PostMainNotifyButton(true);
    QMetaObject::invokeMethod(
        this, [this, completed] { OnSenderEnded(completed); }, Qt::QueuedConnection);
}

void CUsbDwn::OnSenderEnded(bool completed) {
    if (!completed) {
        m_PacketLine += QStringLiteral(" - transfer ended after %1 of %2 bytes")
                            .arg(m_Session.sent())
                            .arg(m_Session.payloadLength());
        if (!m_Session.detail().empty())
            m_PacketLine += QStringLiteral(": ") + QString::fromStdString(m_Session.detail());
        UpdateData();
    }
    if (isVisible())
        reject();  // as a close of the window does
}

void CUsbDwn::done(int result) {
    QDialog::done(result);
    FinishSender();
}

void CUsbDwn::FinishSender() {
    if (!m_Sender.joinable())
        return;
    m_Session.RequestStop();
    m_Bridge.Cancel();
    m_Sender.join();
    g_DownloadOk = m_Session.downloadOk() ? 1 : 0;
}

void CUsbDwn::UpdateData() {
    auto set = [](QLabel* field, const QString& text) {
        if (field->text() != text)
            field->setText(text);
    };
    set(m_LabelText, m_Label);
    set(m_SizesText, m_Sizes);
    set(m_SpeedText, m_Speed);
    set(m_PacketLineText, m_PacketLine);
    set(m_ElapsedText, m_Elapsed);
    set(m_SpareText, m_Spare);
}

void CUsbDwn::OnStatus(int code, const QString& text) {
    switch (code) {
        case kUsbStatusSizes:
            m_Sizes = text;
            break;
        case kUsbStatusSpeed:
            m_Speed = text;
            break;
        case kUsbStatusPacketLine:
            m_PacketLine = text;
            break;
        case kUsbStatusLabel:
            m_Label = text;
            break;
        default:
            return;
    }
    UpdateData();
}

void CUsbDwn::OnProgress(std::uint32_t value) {
    m_Progress->SetPos(static_cast<int>(std::min<std::uint32_t>(value, 100)));
}

}  // namespace tarvo
