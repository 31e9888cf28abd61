/*
 * Sends one image to the device behind a modal dialog. Once shown, the dialog makes the handshake
 * on the window's thread and, if that succeeds, starts a sender thread that runs the session. The
 * session's reports come back through UsbStatusBridge as queued calls, which change the text
 * members that UpdateData() copies to the labels. When sending ends, the thread queues
 * OnSenderEnded(), which closes the dialog. Both done() and the destructor go through
 * FinishSender(), which must stop the session, release the bridge and join the thread in that
 * order.
 */
#include "console/usb_dwn.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "console/tarvo_dlg.h"
#include "guisupport/message_box.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {

namespace {

const QString kErrorCaption = QStringLiteral("Error");

// Returns only the value label, as the caption never changes; the parent owns both.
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
        // Copied so that the queued call does not hold `this`: the observer lives on the sender
        // thread's stack and may be gone when the call runs.
        CUsbDwn* dialog = dialog_;
        QString value = QString::fromStdString(text);
        bridge_.Call([dialog, code, value] { dialog->OnStatus(code, value); });
    }
    void OnUsbProgress(std::uint32_t value) override {
        // Each report waits for the one before it to be applied, so dropping repeats also saves
        // the sender those waits.
        if (value == lastProgress_)
            return;  // the bar already shows it
        lastProgress_ = value;
        CUsbDwn* dialog = dialog_;
        bridge_.Call([dialog, value] { dialog->OnProgress(value); });
    }

  private:
    CUsbDwn* dialog_;
    UsbStatusBridge& bridge_;
    // No percentage has this value, so a first report of 0 still goes through.
    std::uint32_t lastProgress_ = UINT32_MAX;
};

}  // namespace

// Called on the sender thread. It lets at most one report wait at a time: the first call finds 0
// done of 0 posted and goes on, the second waits until `done` reaches 1. A slow window thus holds
// the sender back instead of gathering a long queue.
void UsbStatusBridge::Call(std::function<void()> call) {
    // The queued call shares the state, so the counters and the mutex outlive the bridge if need
    // be.
    std::shared_ptr<State> state = state_;
    {
        // The report before this one must have been applied first.
        std::unique_lock lock(state->mutex);
        state->applied.wait(lock, [&] { return state->done == state->posted || state->cancelled; });
        ++state->posted;
    }
    // The dialog is the receiver: the call runs on its thread, and Qt discards it if the dialog is
    // destroyed first.
    QMetaObject::invokeMethod(
        dialog_,
        [state, call = std::move(call)] {
            // Run without the lock, and counted only afterwards, so that the next report cannot
            // overtake this one.
            call();
            {
                std::lock_guard lock(state->mutex);
                ++state->done;
            }
            state->applied.notify_all();
        },
        Qt::QueuedConnection);
}

// Frees a sender waiting in Call(). The flag is set under the lock, so a sender between its check
// and its sleep cannot miss it.
void UsbStatusBridge::Cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->applied.notify_all();
}

CUsbDwn::CUsbDwn(UsbLink& link, std::string imagePath, QString label, const UsbSessionKeys& keys,
                 QWidget* parent)
    : QDialog(parent),
      path_(std::move(imagePath)),
      imageLabel_(std::move(label)),
      keys_(keys),
      session_(link) {
    setObjectName(QStringLiteral("150"));
    setWindowTitle(QStringLiteral("下载状态"));
    // A caption and a modal frame, no system menu: there is no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    auto* grid = new QGridLayout(this);
    labelText_ = AddField(grid, this, 0, "File name:", "1051", true);
    auto* progressCaption = new QLabel(QStringLiteral("下载:"), this);
    m_Progress = new CGradientProgressCtrl(this);
    m_Progress->setObjectName(QStringLiteral("1014"));
    m_Progress->setMinimumSize(260, 20);
    grid->addWidget(progressCaption, 1, 0);
    grid->addWidget(m_Progress, 1, 1);
    speedText_ = AddField(grid, this, 2, "下载速度:", "1048", true);
    // Created hidden: the sizes, the packet line and summary, the elapsed time.
    sizesText_ = new QLabel(QStringLiteral(".."), this);
    sizesText_->setObjectName(QStringLiteral("1046"));
    sizesText_->hide();
    packetLineText_ = new QLabel(QStringLiteral(".."), this);
    packetLineText_->setObjectName(QStringLiteral("1050"));
    packetLineText_->hide();
    elapsedText_ = AddField(grid, this, 3, "Time elapsed:", "1047", false);
    spareText_ = new QLabel(QStringLiteral(".."), this);
    spareText_->setObjectName(QStringLiteral("1049"));
    spareText_->hide();
    auto* sec = new QLabel(QStringLiteral("sec"), this);
    sec->hide();
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("1026"));
    edit->hide();
    // Hidden, yet Enter and Escape still end the dialog through them.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    // Keeps Qt's own handling of Enter from picking a button; keyPressEvent() clicks the right
    // one.
    ok->setAutoDefault(false);
    ok->hide();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    cancel->hide();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Covers a dialog deleted without done(): destroying a thread object that has not been joined
// would end the process.
CUsbDwn::~CUsbDwn() {
    // Ending the window stops the sender at its next write.
    FinishSender();
}

void CUsbDwn::SetTimeouts(unsigned replyMs, unsigned writeStallMs) {
    session_.SetTimeouts(replyMs, writeStallMs);
}

void CUsbDwn::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, but the handshake must run once only.
    if (!initialised_) {
        initialised_ = true;
        // Inside the modal loop, so that a failed handshake can end it.
        QTimer::singleShot(0, this, &CUsbDwn::OnInitDialog);
    }
}

void CUsbDwn::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier, so it has to be let through as well.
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
    switch (session_.Initialise(path_, keys_)) {
        case UsbInitResult::kNoDevice:
            ShowMessageBox(this, QString::fromUtf8(kUsbCannotOpenText), kErrorCaption,
                           MessageIcon::Information);
            // The detail goes to the packet line, which is hidden; the user sees only the message
            // box.
            packetLine_ = QString::fromStdString(session_.detail());
            UpdateData();
            reject();
            return;
        case UsbInitResult::kRefused:
            ShowMessageBox(this, QString::fromUtf8(kUsbDeviceRefusedText),
                           QApplication::applicationName(), MessageIcon::None);
            reject();
            return;
        case UsbInitResult::kImageUnreadable:
            ShowMessageBox(this, QString::fromStdString(session_.detail()), kErrorCaption,
                           MessageIcon::Information);
            packetLine_ = QString::fromStdString(session_.detail());
            UpdateData();
            reject();
            return;
        case UsbInitResult::kReady:
            break;
    }
    // Started only after a successful handshake. Its reports are queued to this thread, so none is
    // applied until this method returns, and setting the bar to 0 below cannot overwrite real
    // progress.
    sender_ = std::thread([this] { SenderThread(); });
    OnStatus(kUsbStatusLabel, imageLabel_);

    m_Progress->SetRange(0, 100);
    m_Progress->SetPos(0);
    // The value holds blue, green and red from the high byte down: 0x808000 is blue 128, green
    // 128, red 0.
    m_Progress->SetStartColor(ColorFromColorRef(0x808000));  // RGB(0,128,128)
    m_Progress->SetEndColor(ColorFromColorRef(0x800000));    // RGB(0,0,128)
    m_Progress->SetTextColor(ColorFromColorRef(0x008000));   // RGB(0,128,0)
    m_Progress->ShowPercent(true);
}

// Runs on the sender thread and touches the widgets only through queued calls.
void CUsbDwn::SenderThread() {
    DialogObserver observer(this, bridge_);
    const bool completed = session_.Send(observer);
    // The main window may take updates again; then the dialog ends itself.
    PostMainNotifyButton(true);
    QMetaObject::invokeMethod(
        this, [this, completed] { OnSenderEnded(completed); }, Qt::QueuedConnection);
}

// Runs on the window's thread after Send() has returned, so the byte counts are final. A transfer
// cut short adds to the last packet line, for example " - transfer ended after 4096 of 10000
// bytes", with the session's detail after a colon if there is one.
void CUsbDwn::OnSenderEnded(bool completed) {
    if (!completed) {
        packetLine_ += QStringLiteral(" - transfer ended after %1 of %2 bytes")
                           .arg(session_.sent())
                           .arg(session_.payloadLength());
        if (!session_.detail().empty())
            packetLine_ += QStringLiteral(": ") + QString::fromStdString(session_.detail());
        UpdateData();
    }
    // If the user has already ended the dialog, it is hidden and must not be ended a second time.
    if (isVisible())
        reject();  // as a close of the window does
}

// Accept and reject both end here. The thread is joined before this returns, so downloadOk_ is
// settled by the time exec() gives control back.
void CUsbDwn::done(int result) {
    QDialog::done(result);
    FinishSender();
}

// Does nothing if no sender was started or it is already joined, so it may be called twice. The
// stop comes first, so that a sender freed by Cancel() does not carry on. Cancel() must come
// before the join: this thread is the one that applies reports, and while it waits in join() a
// sender waiting in Call() would never wake.
void CUsbDwn::FinishSender() {
    if (!sender_.joinable())
        return;
    session_.RequestStop();
    bridge_.Cancel();
    sender_.join();
    // Read after the join, when the sender can no longer change it.
    downloadOk_ = session_.downloadOk();
}

// Copies one way, from the members to the labels, and leaves labels with unchanged text alone.
void CUsbDwn::UpdateData() {
    auto set = [](QLabel* field, const QString& text) {
        if (field->text() != text)
            field->setText(text);
    };
    set(labelText_, label_);
    set(sizesText_, sizes_);
    set(speedText_, m_Speed);
    set(packetLineText_, packetLine_);
    set(elapsedText_, elapsed_);
    set(spareText_, spare_);
}

void CUsbDwn::OnStatus(int code, const QString& text) {
    switch (code) {
        case kUsbStatusSizes:
            sizes_ = text;
            break;
        case kUsbStatusSpeed:
            // The device's figure is "389KB", a rate: the label says so.
            m_Speed = text + QStringLiteral("/s");
            break;
        case kUsbStatusPacketLine:
            packetLine_ = text;
            break;
        case kUsbStatusLabel:
            label_ = text;
            break;
        default:
            // An unknown code changes nothing, so the labels need no refresh.
            return;
    }
    UpdateData();
}

void CUsbDwn::OnProgress(std::uint32_t value) {
    // Limited before the conversion: 250 shows as 100, and a value too large for an int cannot
    // turn negative.
    m_Progress->SetPos(static_cast<int>(std::min<std::uint32_t>(value, 100)));
}

}  // namespace tarvo
