/*
 * Sends an image over a serial line in numbered packets, repeating a packet until the device
 * answers it cleanly or a limit ends the run. UartDownloadQueue::Start opens the image on the
 * caller's thread, and Work passes it on the worker thread to UartDownloadThread, which pauses the
 * port's watcher around RunUartDownload. That builds a Transfer, whose Run handles the start
 * request and then the packet loop. Results travel up as return values while the reason text stays
 * in detail_. The queue's mutex guards its list and flags but is released during a transfer.
 */
#include "link/uart_download.h"

#include <unistd.h>

#include <cstdio>

#include "link/comm.h"
#include "link/uart_packet.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace tarvo {

namespace {

// The pattern must take exactly one unsigned value. Text past 63 characters would be cut off.
std::string Format(const char* pattern, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// One run of the protocol. The counters start at zero and are not reset, so an object serves a
// single Run(). It keeps references, so the link, image, observer and timing must outlive it.
class Transfer {
  public:
    Transfer(UartLink& link, UartImage& image, UartDownloadObserver& observer,
             const UartDownloadTiming& timing)
        : link_(link), image_(image), observer_(observer), timing_(timing) {}

    UartDownloadResult Run() {
        observer_.OnProgress(0);
        // Tested before the descriptor, because an empty path leaves that invalid too and would
        // otherwise be reported as an open error.
        if (image_.path.empty())
            return End(UartDownloadResult::kNoImage, "no image was given");
        if (!image_.fd.valid()) {
            observer_.OnMessage(kUartOpenErrorText);
            return End(UartDownloadResult::kOpenError, image_.openError);
        }
        auto size = FileSizeOf(image_.fd.get(), image_.path);
        if (!size) {
            observer_.OnMessage(kUartOpenErrorText);
            return End(UartDownloadResult::kOpenError, size.error().message);
        }
        length_ = *size;
        observer_.OnStatusLine(Format(kUartFileSizeLine, static_cast<unsigned>(length_)), false);

        const std::string_view command(kUartUpgradeCommand);
        if (!Send(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()))
            return Failed(UartDownloadResult::kLinkLost, "cannot send the upgrade command");
        // kCompleted from a step means that this step succeeded, not that the transfer is over.
        if (UartDownloadResult waited = AwaitStartRequest();
            waited != UartDownloadResult::kCompleted)
            return waited;

        SleepMs(timing_.afterStartMs);
        observer_.OnStatusLine(kUartStartLine, false);
        // The blocks are read from the descriptor's current position, so it has to stand at the
        // first byte. lseek returns the new offset, hence anything but 0 is a failure.
        if (::lseek(image_.fd.get(), 0, SEEK_SET) != 0) {
            observer_.OnMessage(kUartOpenErrorText);
            return End(UartDownloadResult::kOpenError, "cannot rewind " + image_.path);
        }
        return SendPackets();
    }

  private:
    // Stores the reason and hands the result back, so an ending fits in one return statement.
    // Called directly, it adds no "Error..." line: that suits success, a missing image and open
    // errors found before the first packet.
    UartDownloadResult End(UartDownloadResult result, std::string detail = {}) {
        detail_ = std::move(detail);
        return result;
    }
    UartDownloadResult Failed(UartDownloadResult result, std::string detail) {
        observer_.OnStatusLine(kUartErrorLine, false);
        return End(result, std::move(detail));
    }

    bool Send(const std::uint8_t* data, std::size_t count) {
        return link_.Write(data, static_cast<int>(count));
    }

    // Polls for "C": a read of at most one byte, then a pause of up to
    // pollMs that ends early when input arrives.
    UartDownloadResult AwaitStartRequest() {
        // Each byte read uses up one poll, whether or not it is the awaited one. An echo of 9
        // bytes takes polls 1 to 9, and a "C" behind it is seen on poll 10. With startPolls at 3,
        // a "C" counts on polls 1 and 2.
        for (unsigned poll = 1; poll <= timing_.startPolls; ++poll) {
            std::uint8_t byte = 0;
            const int got = link_.Read(&byte, 1);
            if (got < 0)
                return Failed(UartDownloadResult::kLinkLost,
                              "the serial port closed while waiting for the device");
            if (poll == timing_.startPolls)
                break;
            if (got == 1 && byte == kUartStartRequest)
                return UartDownloadResult::kCompleted;
            // There is no pause after an unwanted byte, since more may already be waiting behind
            // it.
            if (got == 0)
                link_.WaitForInput(timing_.pollMs);
        }
        return Failed(UartDownloadResult::kNoStartRequest,
                      "the device did not ask for the transfer (no \"C\" after " +
                          std::to_string(timing_.startPolls) + " polls)");
    }

    // How the device answered a packet.
    enum class Answer { kAck, kNak, kUnclean };

    static std::string NoiseHint() { return "line noise? check the baud rate and the cable"; }

    // The device's answer to the packet numbered block: the first ACK or NAK
    // that arrives. It is clean when no other byte came before it and, for an
    // ACK, none follows within answerQuietMs; an unclean answer is one the
    // line may have made up, so it counts as a NAK.
    // Above the complexity ceiling: the wait for the answer and for the quiet after an ACK, with a
    // text for each way it ends.
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    UartDownloadResult AwaitAnswer(std::uint8_t block, Answer& answer) {
        // The timeout runs from here and other bytes do not restart it, so steady noise cannot
        // keep the wait alive.
        const std::uint64_t start = link_.NowMs();
        unsigned others = 0;  // bytes before the ACK or NAK
        std::uint8_t byte = 0;
        for (;;) {
            // Reading comes before the time check, so an answer that is already waiting is taken
            // even if this thread woke up late.
            const int got = link_.Read(&byte, 1);
            if (got < 0)
                return Failed(UartDownloadResult::kLinkLost,
                              "the serial port closed during the transfer");
            if (got == 1 && (byte == kUartAck || byte == kUartNak))
                break;
            others += got == 1;
            const std::uint64_t waited = link_.NowMs() - start;
            if (waited >= timing_.answerTimeoutMs)
                return Failed(
                    UartDownloadResult::kNoAnswer,
                    "block " + std::to_string(block) + ": no answer after " +
                        std::to_string(waited) + " ms" +
                        (others == 0 ? std::string()
                                     : " (" + std::to_string(others) +
                                           (others == 1 ? " other byte" : " other bytes") +
                                           ", no ACK or NAK: " + NoiseHint() + ")"));
            // waited is below the timeout here, so the difference cannot wrap around.
            if (got == 0)
                link_.WaitForInput(static_cast<unsigned>(timing_.answerTimeoutMs - waited));
        }
        // Tested before the NAK case, so a NAK with noise in front counts as unclean and shows up
        // as such in the final reason. For F0 06 81 the F0 is counted, 06 ends the loop as an ACK,
        // and the answer is unclean; 81 stays unread until the next purge.
        if (others > 0) {
            answer = Answer::kUnclean;
            return UartDownloadResult::kCompleted;
        }
        if (byte == kUartNak) {
            answer = Answer::kNak;  // the packet goes again whatever follows
            return UartDownloadResult::kCompleted;
        }
        // The quiet time is measured from the moment the ACK was read. Each pass reads before it
        // measures, so even with answerQuietMs at 0 one read looks for a trailing byte.
        const std::uint64_t ackAt = link_.NowMs();
        for (;;) {
            const int got = link_.Read(&byte, 1);
            if (got < 0)
                return Failed(UartDownloadResult::kLinkLost,
                              "the serial port closed during the transfer");
            if (got == 1) {
                answer = Answer::kUnclean;
                return UartDownloadResult::kCompleted;
            }
            const std::uint64_t quiet = link_.NowMs() - ackAt;
            if (quiet >= timing_.answerQuietMs) {
                answer = Answer::kAck;
                // The measured time is kept, not the configured one, so that SendPackets can take
                // it off its pause before the next packet.
                quietMs_ = quiet;
                return UartDownloadResult::kCompleted;
            }
            link_.WaitForInput(static_cast<unsigned>(timing_.answerQuietMs - quiet));
        }
    }

    // Sends a packet so that nothing received before its last byte can be
    // taken for its answer: the input is purged before the packet, and again
    // once all but its last byte have left the port (the device answers
    // only a whole packet, so what came while it was written is noise).
    bool SendPacket(const UartPacket& packet) {
        // Holding back the last byte, 1028 of 1029 going first, means the device cannot have a
        // whole packet yet when the second purge runs.
        if (!link_.PurgeInput() || !Send(packet.data(), packet.size() - 1))
            return false;
        // Without this wait, bytes could still be leaving the port after the second purge, and
        // noise arriving meanwhile would look like the answer.
        link_.WaitUntilSent(timing_.sentWaitMs);
        return link_.PurgeInput() && Send(packet.data() + packet.size() - 1, 1);
    }

    // The reason when one packet was not taken nakLimit times in a row.
    UartDownloadResult Refused(std::uint8_t block, unsigned refusals, unsigned unclean) {
        // unclean is at most refusals, as SendPackets raises both together. One unclean answer is
        // enough to change the result from kTooManyNaks to kUncleanAnswers. With 10 refusals of
        // which 5 were unclean, the text reads "5 NAKs, 5 with other bytes on the line".
        const std::string name = "block " + std::to_string(block);
        if (unclean == 0)
            return Failed(UartDownloadResult::kTooManyNaks,
                          name + " refused " + std::to_string(refusals) + " times in a row");
        const unsigned naks = refusals - unclean;
        const std::string split =
            naks == 0 ? std::string()
                      : std::to_string(naks) + (naks == 1 ? " NAK, " : " NAKs, ") +
                            std::to_string(unclean) + " with other bytes on the line: ";
        return Failed(UartDownloadResult::kUncleanAnswers, name + ": " + std::to_string(refusals) +
                                                               " answers were not a clean ACK (" +
                                                               split + NoiseHint() + ")");
    }

    // Above the complexity ceiling: the packet loop with its repeat and give-up rules in one place.
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    UartDownloadResult SendPackets() {
        // Lives across passes so that a repeat sends the very same bytes. Element 1 is the block
        // number, used in the error texts.
        UartPacket packet{};
        bool firstSent = false;
        unsigned refusals = 0;  // NAKs and unclean answers in a row
        unsigned unclean = 0;   // the unclean ones among them
        // Each pass first collects the answer to the packet sent by the pass before, then sends.
        // The last packet is therefore confirmed too before the read that finds the end of the
        // file.
        for (;;) {
            // Starting as an ACK sends the first pass, which has nothing to wait for, into the
            // branch that reads a new block.
            Answer answer = Answer::kAck;
            quietMs_ = 0;
            if (firstSent) {
                if (UartDownloadResult r = AwaitAnswer(packet[1], answer);
                    r != UartDownloadResult::kCompleted)
                    return r;
            } else {
                SleepMs(timing_.firstPacketMs);
            }
            const bool repeat = answer != Answer::kAck;
            if (repeat) {
                ++refusals;
                unclean += answer == Answer::kUnclean;
                // The count includes the answer to the first sending, so a nakLimit of 10 allows a
                // packet to go out 10 times, not 11.
                if (refusals >= timing_.nakLimit)
                    return Refused(packet[1], refusals, unclean);
                sent_ += kUartBlockSize;
                progress_ += 102400;
                SleepMs(timing_.beforePacketMs);
            } else {
                // The limit is for one packet in a row, so a clean ACK clears both counts.
                refusals = 0;
                unclean = 0;
                std::uint8_t data[kUartBlockSize] = {};
                auto got = ReadFully(image_.fd.get(), data, image_.path);
                if (!got)
                    return Failed(UartDownloadResult::kOpenError, got.error().message);
                sent_ += kUartBlockSize;
                progress_ += 102400;
                // Zero bytes mark the end of the file. An empty image leaves here on the first
                // pass and goes straight to the end mark. The counters raised just above are not
                // shown again after this.
                if (*got == 0)
                    break;
                packet = MakeUartPacket(block_, std::span(data, *got));
                // The quiet time after the ACK counts towards the pause.
                if (quietMs_ < timing_.beforePacketMs)
                    SleepMs(static_cast<unsigned>(timing_.beforePacketMs - quietMs_));
            }
            // progress_ grows by 1024 × 100 per packet, so a whole-number division gives the
            // percentage: for 2048 bytes, 102400 / 2048 = 50 and then 100. The test for zero
            // avoids dividing by an empty length.
            const std::uint64_t percent = length_ ? progress_ / length_ : 100;
            // Reports rises only, so a long image does not repeat the same position for packet
            // after packet.
            if (percent > shown_) {
                shown_ = percent;
                observer_.OnProgress(static_cast<unsigned>(percent));
            }
            if (!SendPacket(packet))
                return Failed(UartDownloadResult::kLinkLost,
                              "block " + std::to_string(packet[1]) + ": cannot send");
            // firstSent is still false for the first packet, which adds the size line; later
            // packets replace it. Setting the flag earlier would overwrite the start line.
            observer_.OnStatusLine(Format(kUartSizeLine, sent_), firstSent);
            if (!repeat) {
                // The number moves on only after a new packet, and a repeat keeps it. As an 8-bit
                // value it goes from 255 back to 0.
                ++block_;
                firstSent = true;
            }
        }
        // No answer is awaited for the end mark or for the "q"; a fixed pause separates them.
        const std::uint8_t end[] = {kUartEot, 0x00};
        const std::uint8_t quit[] = {kUartQuit};
        if (!Send(end, sizeof end))
            return Failed(UartDownloadResult::kLinkLost, "cannot send the end mark");
        SleepMs(timing_.beforeQuitMs);
        if (!Send(quit, sizeof quit))
            return Failed(UartDownloadResult::kLinkLost, "cannot send \"q\"");
        observer_.OnStatusLine(kUartEndLine, false);
        // Brings the bar back to 100 when padding or resent packets took it higher.
        observer_.OnProgress(100);
        observer_.OnMessage(kUartCompletedText);
        return End(UartDownloadResult::kCompleted);
    }

    UartLink& link_;
    UartImage& image_;
    UartDownloadObserver& observer_;
    const UartDownloadTiming& timing_;
    std::uint64_t length_ = 0;
    std::uint8_t block_ = 0;
    // Counts whole blocks put on the line, resent ones included, so it can exceed the file size.
    unsigned sent_ = 0;
    std::uint64_t progress_ = 0;  // 102400 per packet: wide enough for any image
    // Starts at 0 to match the position Run reports first.
    std::uint64_t shown_ = 0;
    std::uint64_t quietMs_ = 0;  // how long the line stayed quiet after the last ACK
    std::string detail_;

  public:
    const std::string& detail() const { return detail_; }
};

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a result without
// a text. The last return serves values outside the enum.
const char* UartDownloadResultText(UartDownloadResult result) {
    switch (result) {
        case UartDownloadResult::kCompleted:
            return "completed";
        case UartDownloadResult::kNotConnected:
            return "the serial port is not connected";
        case UartDownloadResult::kNoImage:
            return "no image";
        case UartDownloadResult::kOpenError:
            return "the image cannot be read";
        case UartDownloadResult::kNoStartRequest:
            return "the device did not ask for the transfer";
        case UartDownloadResult::kNoAnswer:
            return "the device stopped answering";
        case UartDownloadResult::kTooManyNaks:
            return "the device refused a packet too often";
        case UartDownloadResult::kUncleanAnswers:
            return "the device's answers came with other bytes on the line";
        case UartDownloadResult::kLinkLost:
            return "the serial port was lost";
    }
    return "unknown";
}

// A failed open is not reported here. The text travels in the image, and Run reports it when the
// download's turn comes.
UartImage OpenUartImage(const std::string& path) {
    UartImage image;
    image.path = path;
    if (path.empty())
        return image;
    auto fd = OpenForReading(path);
    if (fd)
        image.fd = std::move(*fd);
    else
        image.openError = fd.error().message;
    return image;
}

UartDownloadResult RunUartDownload(UartLink& link, UartImage& image, UartDownloadObserver& observer,
                                   const UartDownloadTiming& timing, std::string* detail) {
    Transfer transfer(link, image, observer, timing);
    UartDownloadResult result = transfer.Run();
    // Copied while the Transfer still exists, as detail() returns a reference into it. After a
    // completed run the text is empty.
    if (detail)
        *detail = transfer.detail();
    return result;
}

UartDownloadResult UartDownloadThread(CComm& port, UartImage image, UartDownloadObserver& observer,
                                      const UartDownloadTiming& timing) {
    // These starting values are the outcome when the port is not connected.
    UartDownloadResult result = UartDownloadResult::kNotConnected;
    std::string detail = "the serial port is not connected";
    if (port.connected()) {
        // The transfer needs the input to itself: a watcher still reading could take the device's
        // answers.
        if (port.PauseWatcher(timing.pauseWatcherMs)) {
            result = RunUartDownload(port, image, observer, timing, &detail);
            if (result == UartDownloadResult::kLinkLost && !port.lastError().empty())
                detail += ": " + port.lastError();
        } else {
            observer.OnStatusLine(kUartErrorLine, false);
            result = UartDownloadResult::kLinkLost;
            detail = "the serial watcher did not stop reading";
        }
        // Reached whether or not the pause succeeded, and before OnFinished, so the observer hears
        // of the end after the watcher was told to resume.
        port.ResumeWatcher();
    }
    observer.OnFinished(result, detail);
    return result;
}

// The thread may enter Work at once. That works because worker_ is the last member declared, so
// the mutex, the list and the flags are already built.
UartDownloadQueue::UartDownloadQueue(CComm& port, UartDownloadObserver& observer,
                                     UartDownloadTiming timing)
    : port_(port), observer_(observer), timing_(timing), worker_([this] { Work(); }) {}

UartDownloadQueue::~UartDownloadQueue() {
    WaitUntilIdle();
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
        changed_.notify_all();
    }
    worker_.join();
}

void UartDownloadQueue::Start(const std::string& imagePath) {
    // Opened before the lock is taken, so a slow file system does not hold up the worker or other
    // callers. An image that failed to open is queued as well and gets its own entry in the
    // results.
    UartImage image = OpenUartImage(imagePath);
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(image));
    // One condition variable serves the worker and the idle waiters, so waking a single thread
    // could pick the wrong one.
    changed_.notify_all();
}

void UartDownloadQueue::WaitUntilIdle() {
    std::unique_lock lock(mutex_);
    // The list alone is not enough: Work removes an image before it runs, so the list is empty
    // during the last transfer.
    changed_.wait(lock, [this] { return waiting_.empty() && !running_; });
}

bool UartDownloadQueue::Idle() const {
    std::lock_guard lock(mutex_);
    return waiting_.empty() && !running_;
}

std::vector<UartDownloadResult> UartDownloadQueue::Results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

void UartDownloadQueue::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        // An empty list after the wait means stopping_ is set. Images still waiting are run before
        // the thread ends.
        if (waiting_.empty())
            return;
        UartImage image = std::move(waiting_.front());
        waiting_.pop_front();
        // Set in the same hold of the lock as the removal. A gap between them would let
        // WaitUntilIdle return before the transfer had begun.
        running_ = true;
        // A transfer can take long, and Start, Idle and Results must not block meanwhile.
        lock.unlock();
        UartDownloadResult result = UartDownloadThread(port_, std::move(image), observer_, timing_);
        lock.lock();
        // Stored before running_ is cleared, so whoever wakes from WaitUntilIdle finds this
        // result.
        results_.push_back(result);
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace tarvo
