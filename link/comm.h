// CComm: the console's serial port. It opens a COM port with fixed line
// settings, runs a watcher thread that hands received characters on as text
// (each line feed as carriage return and line feed), and offers plain read
// and write calls to the UART download, during which the watcher is paused.
//
//   CComm comm;
//   comm.SetPortParams(3, 115200, 8, kOneStopBit, kNoParity);
//   comm.SetTextSink([](const char* text, int length) { ...; return 0; });
//   if (!comm.Open()) ...;   // "Fail connect!"
//   ...
//   comm.Close();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/uart_link.h"
#include "platform/serial_device.h"

namespace tarvo {

inline constexpr std::uint8_t kOneStopBit = 0;  // stop-bit code: one stop bit
inline constexpr std::uint8_t kTwoStopBits = 2;
inline constexpr std::uint8_t kNoParity = 0;  // parity code: none

// Bytes the watcher reads at a time.
inline constexpr int kWatchReadSize = 80;
// Every byte of one read can be a line feed that becomes two, plus the
// terminator: no delivery can overflow the text field.
inline constexpr int kCommTextSize = 2 * kWatchReadSize + 1;

class CComm : public UartLink {
  public:
    // Receives one delivery on the watcher thread: the text, zero-terminated,
    // and its length with the terminator. It may block until the text has
    // been taken, but must not wait for the thread that calls Close.
    using TextSink = std::function<int(const char* text, int length)>;

    CComm() = default;
    ~CComm() override;
    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;

    void SetPortParams(std::uint8_t portNumber, std::uint32_t baudRate, std::uint8_t byteSize,
                       std::uint8_t stopBits, std::uint8_t parity);
    // Opens this device instead of the one that the port number names.
    void SetDevicePath(std::string path) { devicePath_ = std::move(path); }
    void SetTextSink(TextSink sink);
    // Opens and configures the port and starts the watcher; false with
    // lastError() on failure.
    bool Open();
    bool ApplySettings();
    // UartLink: non-waiting read, write, bounded waits.
    int Read(std::uint8_t* buffer, int max) override;
    bool Write(const std::uint8_t* data, int count) override;
    void WaitForInput(unsigned ms) override;
    void WaitUntilSent(unsigned ms) override;
    // Stops the watcher (without a delivery) and closes the port. While it
    // waits for the watcher to end it calls whileWaiting now and then: a
    // front end whose text sink waits for the closing thread handles the
    // pending delivery there.
    bool Close(const std::function<void()>& whileWaiting = {});

    // Asks the watcher to stop reading and returns once it has (true), or
    // when it has not within timeoutMs (false). Without a running watcher
    // there is nothing to wait for.
    bool PauseWatcher(unsigned timeoutMs = 5000);
    void ResumeWatcher();

    bool connected() const;
    std::uint8_t portNumber() const { return portNumber_; }
    std::uint32_t baudRate() const { return baudRate_; }
    // The device path of the open port (or the one Open last tried).
    std::string devicePath() const;
    // Why Open or the line failed last, for the detail under "Fail connect!".
    std::string lastError() const;

  private:
    friend void CommWatchThread(CComm* port);
    int Deliver(const std::uint8_t* received);
    std::shared_ptr<SerialDevice> Device() const;
    SerialSettings Settings() const;
    void Fail(std::string error);

    mutable std::mutex mutex_;
    std::shared_ptr<SerialDevice> handle_;  // meaningful only while connected
    bool connected_ = false;
    char text_[kCommTextSize] = {};
    TextSink notifySink_;
    std::uint8_t portNumber_ = 0;
    std::uint8_t byteSize_ = 8;
    std::uint8_t parity_ = kNoParity;
    std::uint8_t stopBits_ = kOneStopBit;
    std::uint32_t baudRate_ = 0;
    int lastReadCount_ = 0;
    int textLength_ = 0;
    std::string devicePath_;
    std::string openedPath_;
    std::string lastError_;

    // The watcher and its pause hand-shake.
    std::thread watcher_;
    std::condition_variable watchChanged_;
    bool pauseRequested_ = false;
    bool watcherPaused_ = false;
    bool watcherEnded_ = true;
};

// The watcher's procedure: waits for received bytes, reads them 80 at a time
// and delivers each read as text, until the port closes.
void CommWatchThread(CComm* port);

}  // namespace tarvo
