// The USB download dialog: sends one image to the device. While it opens it
// proves the device with the handshake (on the window's thread); a sender
// thread then writes the image and reports sizes, speed and progress, which
// the dialog applies on its own thread. The dialog closes itself when the
// sender ends; its outcome is read with DownloadOk once exec has returned.
#pragma once

#include <QDialog>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "link/usb_download_session.h"
#include "link/usb_link.h"
#include "package/model_keys.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvo {

class CGradientProgressCtrl;

// Runs calls from the sender thread on the dialog's thread, in order, with at
// most one call in flight: each call waits until the one before it has been
// applied, so the sender never runs ahead of what the dialog shows, yet the
// device is not kept waiting for the dialog's thread. After Cancel calls are
// only posted, so the dialog can end and wait for the sender without the
// sender waiting for it.
class UsbStatusBridge {
  public:
    explicit UsbStatusBridge(QObject* dialog) : dialog_(dialog) {}
    void Call(std::function<void()> call);
    void Cancel();

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable applied;
        std::uint64_t posted = 0;
        std::uint64_t done = 0;
        bool cancelled = false;
    };
    QObject* dialog_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CUsbDwn : public QDialog {
    Q_OBJECT

  public:
    // Sends the image at imagePath, shown as label after "File name:", to the
    // device that link reaches (it must outlive the dialog), proving the
    // device with keys.
    CUsbDwn(UsbLink& link, std::string imagePath, QString label, const UsbSessionKeys& keys,
            QWidget* parent = nullptr);
    ~CUsbDwn() override;

    // The outcome once exec has returned: true only when the device passed
    // the handshake and took every payload byte.
    bool DownloadOk() const { return downloadOk_; }

    // How long the handshake waits for the reply and a write may stall.
    void SetTimeouts(unsigned replyMs, unsigned writeStallMs);

    // The text fields, written into their controls by UpdateData.
    QString label_ = QStringLiteral("..");        // 1051, the image's description
    QString sizes_ = QStringLiteral("..");        // 1046, "sentK/totalK"
    QString m_Speed = QStringLiteral("..");       // 1048, "%dKB"
    QString packetLine_ = QStringLiteral("..");   // 1050, packet line, then the summary
    QString elapsed_ = QStringLiteral("..");      // 1047
    QString spare_ = QStringLiteral("..");        // 1049
    CGradientProgressCtrl* m_Progress = nullptr;  // 1014

    void UpdateData();

    // A status report of the sender (codes 1 to 5), applied on this thread.
    void OnStatus(int code, const QString& text);
    // Code 3: the progress bar's position, never above 100.
    void OnProgress(std::uint32_t value);

  public slots:
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnInitDialog();
    // Runs on the sender thread.
    void SenderThread();
    // Called on this thread when the sender has ended.
    void OnSenderEnded(bool completed);
    // Stops the sender after its current write, waits for it and records the outcome.
    void FinishSender();

    std::string path_;
    QString imageLabel_;
    UsbSessionKeys keys_;
    bool downloadOk_ = false;
    UsbDownloadSession session_;
    UsbStatusBridge bridge_{this};
    std::thread sender_;
    bool initialised_ = false;
    QLabel* labelText_ = nullptr;
    QLabel* sizesText_ = nullptr;
    QLabel* speedText_ = nullptr;
    QLabel* packetLineText_ = nullptr;
    QLabel* elapsedText_ = nullptr;
    QLabel* spareText_ = nullptr;
};

}  // namespace tarvo
