// The main window's serial path: the COM port and baud rate lists, Connect,
// the port's text into the monitor edit, and the UART downloads of an update
// with their status lines, progress bar and closing box.
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include "console/tarvo_dlg.h"
#include "guisupport/message_box.h"
#include "update/update_texts.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {

namespace {

// Hands the download's reports to the window's thread, in order.
class SerialDownloadView : public UartDownloadObserver {
  public:
    explicit SerialDownloadView(CTarvoDlg* window) : window_(window) {}

    void OnStatusLine(const std::string& line, bool replaceLast) override {
        const QString text = QString::fromStdString(line);
        Post([this, text, replaceLast] {
            QListWidget* list = window_->m_StatusList;
            if (replaceLast && list->count() > 0)
                delete list->takeItem(list->count() - 1);
            list->addItem(text);
            list->setCurrentRow(list->count() - 1);
        });
    }
    void OnProgress(unsigned percent) override {
        Post([this, percent] {
            window_->m_Progress->SetPos(static_cast<int>(percent));
            window_->m_Progress->update();
        });
    }
    void OnMessage(const std::string& text) override {
        const QString message = QString::fromStdString(text);
        Post([message] { WarningBox(message); });
    }
    void OnFinished(UartDownloadResult result, const std::string& detail) override {
        // Below "Error..." the list says why the transfer ended, so the user
        // knows whether to check the cable, the port or the device.
        const QString reason =
            result == UartDownloadResult::kCompleted ? QString() : QString::fromStdString(detail);
        Post([this, reason] {
            window_->runNote_.OnSerialFinished();
            if (!reason.isEmpty()) {
                window_->m_StatusList->addItem(reason);
                window_->m_StatusList->setCurrentRow(window_->m_StatusList->count() - 1);
            }
            window_->m_UpdateButton->setEnabled(true);
        });
    }

  private:
    template <typename F>
    void Post(F work) {
        QMetaObject::invokeMethod(window_, std::move(work), Qt::QueuedConnection);
    }

    CTarvoDlg* window_;
};

}  // namespace

int CTarvoDlg::FillPortLists() {
    SortedList ports, bauds;
    const int found = tarvo::FillPortLists(ports, bauds, m_ComSettings, ListSerialPorts());
    m_ComPortCombo->clear();
    for (const std::string& entry : ports.entries)
        m_ComPortCombo->addItem(QString::fromStdString(entry));
    m_ComPortCombo->setCurrentIndex(ports.selection);
    m_BaudCombo->clear();
    for (const std::string& entry : bauds.entries)
        m_BaudCombo->addItem(QString::fromStdString(entry));
    m_BaudCombo->setCurrentIndex(bauds.selection);
    return found;
}

void CTarvoDlg::OnSelchangeComPort(int index) {
    m_ComSettings.m_Port = PortNumberOfEntry(m_ComPortCombo->itemText(index).toStdString());
}

void CTarvoDlg::OnSelchangeBaudRate(int index) {
    m_ComSettings.m_Speed = SpeedOfEntry(m_BaudCombo->itemText(index).toStdString());
}

void CTarvoDlg::OnConnect() {
    if (m_SerialConnected == 1) {
        CloseSerialPort();
        m_SerialConnected = 0;
        m_ConnectButton->setText(QString::fromLatin1(kConnectText));
        return;
    }
    m_Comm.SetPortParams(static_cast<std::uint8_t>(m_ComSettings.m_Port),
                         static_cast<std::uint32_t>(m_ComSettings.m_Speed), 8, kOneStopBit,
                         kNoParity);
    m_Comm.SetTextSink([](const char* text, int length) {
        SendSerialText(QByteArray(text, length));
        return 0;
    });
    if (!m_Comm.Open()) {
        // The reason goes to the status list; the box keeps its short text.
        m_StatusList->addItem(QString::fromStdString(m_Comm.lastError()));
        WarningBox(QString::fromLatin1(kFailConnectText));
        return;
    }
    m_SerialConnected = 1;
    m_ConnectButton->setText(QString::fromLatin1(kConnectedText));
}

void CTarvoDlg::CloseSerialPort() {
    // A delivery may be waiting for this thread: handle it while the watcher ends.
    m_Comm.Close([this] { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); });
}

bool CTarvoDlg::SerialConnected() const {
    return m_SerialConnected == 1 && m_Comm.connected();
}

void CTarvoDlg::StartUartDownload(const QString& imagePath) {
    if (!uartDownloads_) {
        uartView_ = std::make_unique<SerialDownloadView>(this);
        uartDownloads_ = std::make_unique<UartDownloadQueue>(m_Comm, *uartView_);
    }
    uartDownloads_->Start(QFile::encodeName(imagePath).toStdString());
}

bool CTarvoDlg::UartDownloadRunning() const {
    return uartDownloads_ && !uartDownloads_->Idle();
}

void CTarvoDlg::WaitForUartDownloads() {
    while (UartDownloadRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

}  // namespace tarvo
