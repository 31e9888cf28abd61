// One USB download: open the pipes, prove the device with the handshake, check
// the image against its header, then send the header and the payload in
// writes of at most 2048 bytes, reporting sizes, speed and progress. The
// payload is read from the file as it goes, so memory stays the same for any
// image size. The dialog and tarvo-cli both drive this; the sender part runs
// on a worker thread in the dialog.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/usb_handshake.h"
#include "link/usb_link.h"
#include "package/model_keys.h"
#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo {

// Status codes of the session's reports to its dialog.
enum UsbStatusCode : int {
    kUsbStatusSizes = 1,       // "0K/%ldK", "%ldK/%ldK"
    kUsbStatusSpeed = 2,       // "%dKB"
    kUsbStatusProgress = 3,    // progress value
    kUsbStatusPacketLine = 4,  // packet line, then the summary "%ldms, %ldKB/s"
    kUsbStatusLabel = 5,       // the image's description
};

inline constexpr std::uint32_t kUsbPayloadChunk = 2048;
inline constexpr std::size_t kUsbHeaderWriteSize = 20;
inline constexpr int kUsbWriteAttempts = 3002;
// How much of the payload is read from the file at a time: a whole number of
// pieces, so that no piece spans two reads.
inline constexpr std::size_t kUsbReadAheadBytes = 256 * 1024;
static_assert(kUsbReadAheadBytes % kUsbPayloadChunk == 0);

// Messages of the session.
inline constexpr const char* kUsbCannotOpenText = "Can't open USB device.\n";
inline constexpr const char* kUsbDeviceRefusedText = "电子狗设备错误！\n";

class UsbSessionObserver {
  public:
    virtual ~UsbSessionObserver() = default;
    // Codes 1, 2, 4 and 5 with their text.
    virtual void OnUsbStatus(int code, const std::string& text) = 0;
    // Code 3: the progress value, never above 100.
    virtual void OnUsbProgress(std::uint32_t value) = 0;
};

enum class UsbInitResult {
    kReady,            // handshake passed, image loaded: Send may run
    kNoDevice,         // the write pipe could not be opened ("Can't open USB device.\n")
    kRefused,          // no reply or a wrong one ("电子狗设备错误！\n")
    kImageUnreadable,  // the image cannot be read, or it does not hold what its header says
};

// The arithmetic of the reports, in unsigned 32-bit integers as the device's
// users know the figures.
std::uint32_t UsbProgressValue(std::uint32_t sent, std::uint32_t payloadLength);
std::uint32_t UsbSpeedKb(std::uint32_t bytes, std::uint32_t elapsedMs);
// The packet line for an image's first bytes (at least the 15 header bytes).
std::string UsbPacketLine(std::span<const std::uint8_t> image);  // empty: none
std::string UsbSummaryText(std::uint32_t elapsedMs, std::uint32_t payloadLength);

class UsbDownloadSession {
  public:
    using RandomFn = std::function<void(std::uint8_t* bytes, std::size_t count)>;

    // The session opens "PIPE00" and "PIPE01" through link, which must
    // outlive it.
    explicit UsbDownloadSession(UsbLink& link, RandomFn random = {});

    // How long the handshake waits for the device's reply, and how long a
    // payload write may stall, before the session gives up.
    void SetTimeouts(unsigned replyMs, unsigned writeStallMs);

    // Opens the pipes, runs the handshake, then opens the image and checks
    // that it holds what its header says (formats/download_image_check.h). The
    // image stays open until Send ends.
    UsbInitResult Initialise(const std::string& imagePath, const UsbSessionKeys& keys);
    // Why Initialise failed, or why Send ended early (for logs and the
    // command line); read it after Send has returned.
    const std::string& detail() const { return detail_; }

    // Writes the header and the payload (on the sender thread), reading the
    // payload from the image as it goes. Returns true when every payload byte
    // was written; a read of the image that fails or comes up short ends the
    // transfer unfinished. Closes the write pipe and the image at its end.
    bool Send(UsbSessionObserver& observer);

    // Stops Send after its current write (or during a stalled one); safe
    // from any thread, also before Send has started.
    void RequestStop() { stop_.store(true); }

    // 1 only when the device passed the handshake and took every payload byte.
    bool downloadOk() const { return handshakePassed_ && completed_.load(); }
    bool handshakePassed() const { return handshakePassed_; }
    std::uint32_t payloadLength() const { return payloadLength_; }
    std::uint32_t sent() const { return sent_.load(); }

  private:
    bool RunHandshake(int readPipe, const UsbSessionKeys& keys);
    Status OpenImage(const std::string& imagePath);
    std::string OpenFailureDetail(int savedErrno, const char* fallback);
    // Reads the next payload bytes after sent into the read-ahead buffer.
    bool ReadAhead(std::uint32_t sent, std::size_t count);
    bool WriteWithRetries(const std::uint8_t* data, std::size_t size, unsigned pauseMs);
    bool TimedWriteWithRetries(const std::uint8_t* data, std::size_t size, unsigned pauseMs);

    UsbLink& link_;
    RandomFn random_;
    unsigned replyTimeoutMs_ = 5000;
    unsigned writeStallMs_ = 10000;
    UniqueFd writePipe_;
    UniqueFd image_;
    std::string imageName_;
    std::array<std::uint8_t, kUsbHeaderWriteSize> headerBytes_{};
    std::vector<std::uint8_t> readAhead_;
    std::uint32_t payloadLength_ = 0;
    std::atomic<std::uint32_t> sent_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> completed_{false};
    bool handshakePassed_ = false;
    bool timedWrites_ = false;  // the write pipe has a send time-out
    std::string detail_;
};

}  // namespace tarvo
