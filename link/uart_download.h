// The UART download: asks the device's loader to receive with "upgrade" and a
// carriage return, waits for "C", sends the whole image file (header block
// included) in 1029-byte packets numbered from 0, resends a packet on NAK,
// and ends with EOT 0x00 and "q". Progress and texts go to an observer; the
// front end shows them (status list, progress bar, message box).
//
// Only a clean ACK moves on to the next packet: the first byte to arrive
// after the packet's last byte was written is ACK, and no other byte follows
// within answerQuietMs. Bytes that arrive before a packet or while it is
// written are thrown away. Any other answer (NAK, or ACK or NAK with other
// bytes around it: line noise, a baud-rate mismatch) sends the packet again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/uart_link.h"
#include "platform/unique_fd.h"

namespace tarvo {

class CComm;

// Texts of the status list and the message boxes.
inline constexpr char kUartFileSizeLine[] = "File Size: %u bytes";
inline constexpr char kUartStartLine[] = "Code Download Start...";
inline constexpr char kUartSizeLine[] = "Download Size... %u bytes";
inline constexpr char kUartEndLine[] = "Code Download End...";
inline constexpr char kUartErrorLine[] = "Error...";
inline constexpr char kUartCompletedText[] = "File Transfer is completed!";
inline constexpr char kUartOpenErrorText[] = "File Open Error!";

// The protocol's pauses and the bounds of its waits; tests shorten them.
struct UartDownloadTiming {
    unsigned startPolls = 1002;  // polls for "C"; the last one is not looked at
    unsigned pollMs = 1;         // longest wait for input per poll
    unsigned afterStartMs = 100;
    unsigned firstPacketMs = 700;
    unsigned beforePacketMs = 1;
    unsigned beforeQuitMs = 500;
    unsigned answerTimeoutMs = 10000;  // no ACK or NAK for this long ends the transfer
    unsigned answerQuietMs = 2;        // a byte this soon after an ACK makes it unclean
    unsigned nakLimit = 10;            // NAKs or unclean answers in a row for one packet
    unsigned sentWaitMs = 2000;        // longest wait for a packet to leave the port
    unsigned pauseWatcherMs = 5000;    // longest wait for the watcher to stop reading
};

enum class UartDownloadResult {
    kCompleted,
    kNotConnected,    // the port was not connected: nothing happens
    kNoImage,         // empty image path: nothing happens
    kOpenError,       // "File Open Error!"
    kNoStartRequest,  // the device never asked with "C"
    kNoAnswer,        // a packet got neither ACK nor NAK in time
    kTooManyNaks,     // the device refused one packet too often
    kUncleanAnswers,  // the answers to one packet came with other bytes too often
    kLinkLost,        // the port closed, went away or took no bytes
};

const char* UartDownloadResultText(UartDownloadResult result);

class UartDownloadObserver {
  public:
    virtual ~UartDownloadObserver() = default;
    // A new last line of the status list, or one that replaces the last line.
    virtual void OnStatusLine(const std::string& line, bool replaceLast) = 0;
    // The progress bar's new position (above 100 after a short last block).
    virtual void OnProgress(unsigned percent) = 0;
    // A warning box: "File Transfer is completed!" or "File Open Error!".
    virtual void OnMessage(const std::string& text) = 0;
    // The download ended (the watcher runs again): enable the update button.
    virtual void OnFinished(UartDownloadResult /*result*/, const std::string& /*detail*/) {}
};

// The image of one download, opened when the download is set up: the caller
// may remove the file right after, the open descriptor keeps its bytes.
struct UartImage {
    std::string path;
    UniqueFd fd;
    std::string openError;  // why it could not be opened
};
UartImage OpenUartImage(const std::string& path);

// Runs the protocol over link; detail tells why it ended early.
UartDownloadResult RunUartDownload(UartLink& link, UartImage& image, UartDownloadObserver& observer,
                                   const UartDownloadTiming& timing = {},
                                   std::string* detail = nullptr);

// One download on the port: nothing when it is not connected; otherwise the
// watcher is paused for the transfer and resumed after it. Ends with
// OnFinished.
UartDownloadResult UartDownloadThread(CComm& port, UartImage image, UartDownloadObserver& observer,
                                      const UartDownloadTiming& timing = {});

// Runs the downloads started on it one at a time, in order, on a worker
// thread: a later one waits for the running one.
class UartDownloadQueue {
  public:
    UartDownloadQueue(CComm& port, UartDownloadObserver& observer, UartDownloadTiming timing = {});
    ~UartDownloadQueue();  // waits for every download started
    UartDownloadQueue(const UartDownloadQueue&) = delete;
    UartDownloadQueue& operator=(const UartDownloadQueue&) = delete;

    // Opens the image now and queues its download.
    void Start(const std::string& imagePath);
    // Waits until every download started has ended.
    void WaitUntilIdle();
    // Whether every download started has ended.
    bool Idle() const;
    // The results of the downloads that ended, in order.
    std::vector<UartDownloadResult> Results() const;

  private:
    void Work();

    CComm& port_;
    UartDownloadObserver& observer_;
    UartDownloadTiming timing_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<UartImage> waiting_;
    bool running_ = false;
    bool stopping_ = false;
    std::vector<UartDownloadResult> results_;
    std::thread worker_;
};

}  // namespace tarvo
