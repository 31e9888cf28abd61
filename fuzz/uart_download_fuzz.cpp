// Runs the UART download against a device whose answers come from the input,
// on a simulated line with its own clock, so the polls for "C", the answer
// time-out and the quiet time after an ACK cost no real time. Besides memory
// safety it checks what the device's loader relies on and what the user is
// told:
// - the download always ends, within a bound of reads set by the input;
// - it sends "upgrade" and a carriage return, then well-formed packets (STX,
//   block number and complement, CRC) numbered from 0 in order and carrying
//   the image's blocks; the first only after "C", the next one only after a
//   clean ACK, a packet again only after NAK or an unclean answer; then EOT
//   0x00 and "q". A clean ACK: since the packet's last byte was written the
//   download read one byte, ACK, and then nothing for answerQuietMs. An
//   unclean answer: an ACK or NAK with other bytes read before it, or an ACK
//   with a byte read within answerQuietMs after it;
// - nothing that arrived before a packet's last byte was written (before the
//   packet or while it was being written) is read as part of its answer;
// - it reports completion only after every block was cleanly acknowledged,
//   and every early end has a cause on the line (no "C", NAKs, unclean
//   answers, silence, a closed line, a failed write); after a lost line it
//   neither reads nor writes.
//
// Input: [image size: 2 bytes][timing][failing write][events...]
//   image size: little-endian, modulo 4097
//   timing bits 0-1: polls for "C" (1002, 1, 2, 5); bits 2-4: NAKs or unclean
//     answers in a row that end the transfer (0-6, 10 for 7); bits 5-7: the
//     answer time-out
//   failing write: the number of the write (from 1) that fails; 0 for none
//   events, each a byte kind << 6 | n:
//     kind 0: the next n + 1 input bytes arrive
//     kind 1: nothing arrives for n × 250 ms (1 ms for n = 0)
//     kind 2: n = 0: the line closes; otherwise the next n input bytes
//       arrive while the next packet is being written
//     kind 3: the next input byte arrives n + 1 times (an answer storm)
//   When the events run out the device falls silent for good.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "link/uart_download.h"
#include "link/uart_link.h"
#include "link/uart_packet.h"

namespace {

using namespace tarvo;

constexpr unsigned kStartPolls[] = {1002, 1, 2, 5};
constexpr unsigned kAnswerTimeouts[] = {10000, 0, 1, 5, 100, 250, 1000, 30000};

// The image of the given size; its file is written again only when the size
// differs from the last input's.
const std::vector<std::uint8_t>& ImageOfSize(std::size_t size, std::string& path) {
    static std::vector<std::uint8_t> image;
    static std::string imagePath;
    static bool made = false;
    if (!made || image.size() != size) {
        image.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            image[i] = static_cast<std::uint8_t>(i * 131 + 7 + i / 1024);
        imagePath = fuzz::WriteScratchFile("image.hdr", image);
        made = true;
    }
    path = imagePath;
    return image;
}

class Recorder : public UartDownloadObserver {
  public:
    std::vector<std::string> lines;
    std::vector<unsigned> progress;
    std::vector<std::string> messages;

    void OnStatusLine(const std::string& line, bool replaceLast) override {
        if (replaceLast) {
            CHECK(!lines.empty());
            lines.pop_back();
        }
        lines.push_back(line);
    }
    void OnProgress(unsigned percent) override { progress.push_back(percent); }
    void OnMessage(const std::string& text) override { messages.push_back(text); }
};

// The device's side of the line: hands out the input's bytes as the events
// say and checks every write against the protocol as a receiver would.
class ScriptedDevice : public UartLink {
  public:
    enum class Phase { kCommand, kAwaitStart, kPackets, kEndMark, kQuit };

    ScriptedDevice(std::span<const std::uint8_t> events, const std::vector<std::uint8_t>& image,
                   const UartDownloadTiming& timing, unsigned failingWrite)
        : events_(events), image_(image), timing_(timing), failingWrite_(failingWrite) {
        readBound_ = timing.startPolls + 64 * events.size() + 64;
        blocks_ = (image.size() + kUartBlockSize - 1) / kUartBlockSize;
    }

    int Read(std::uint8_t* buffer, int max) override {
        CHECK(!lost_ && max >= 1);
        CHECK(++reads_ <= readBound_);
        if (phase_ == Phase::kAwaitStart)
            ++startReads_;
        Refill();
        if (closed_) {
            lost_ = true;
            return -1;
        }
        if (silence_ > 0 || next_ == ready_.size())
            return 0;
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(max), ready_.size() - next_);
        for (std::size_t i = 0; i < count; ++i) {
            // Bytes that waited when a packet was whole are not its answer.
            CHECK(next_ >= staleUntil_);
            const std::uint8_t byte = ready_[next_++];
            buffer[i] = byte;
            answers_.push_back(byte);
            answerTimes_.push_back(now_);
            if (phase_ == Phase::kAwaitStart && byte == kUartStartRequest && firstStartAt_ == 0)
                firstStartAt_ = startReads_;
        }
        return static_cast<int>(count);
    }

    bool Write(const std::uint8_t* data, int count) override {
        CHECK(!lost_ && count > 0);
        if (closed_ || ++writes_ == failingWrite_) {
            lost_ = true;
            return false;
        }
        Check(std::span(data, static_cast<std::size_t>(count)));
        return true;
    }

    void WaitForInput(unsigned ms) override {
        CHECK(!lost_ && ++waits_ <= readBound_);
        Refill();
        if (closed_ || next_ < ready_.size())
            return;
        if (silence_ > 0) {
            const std::uint64_t step = std::min<std::uint64_t>(ms, silence_);
            silence_ -= step;
            now_ += step;
            return;
        }
        now_ += ms;  // nothing will ever arrive
    }

    std::uint64_t NowMs() override { return now_; }

    // Throws away what has arrived and was not read; takes no new event.
    bool PurgeInput() override {
        CHECK(!lost_);
        if (closed_) {
            lost_ = true;
            return false;
        }
        next_ = ready_.size();
        return true;
    }

    // Whether the way the download ended agrees with what happened on the line,
    // and its reason names the block that the device left unanswered or refused.
    void CheckEnd(UartDownloadResult result, const std::string& detail) const {
        const std::string block = "block " + std::to_string(lastPacket_[1]);
        switch (result) {
            case UartDownloadResult::kCompleted:
                CHECK(phase_ == Phase::kQuit && !lost_);
                break;
            case UartDownloadResult::kNoStartRequest:
                // Every poll made, and a "C" at most at the last, unlooked-at one.
                CHECK(phase_ == Phase::kAwaitStart && !lost_);
                CHECK(startReads_ == timing_.startPolls);
                CHECK(firstStartAt_ == 0 || firstStartAt_ == timing_.startPolls);
                break;
            case UartDownloadResult::kNoAnswer:
                CHECK(phase_ == Phase::kPackets && !lost_ && partial_.empty());
                CHECK(FirstAnswer() == answers_.size());
                CHECK(now_ - lastPacketAt_ >= timing_.answerTimeoutMs);
                CHECK(detail.starts_with(block + ": "));
                break;
            case UartDownloadResult::kTooManyNaks:
                // Refused by clean NAKs only, as often as the limit allows.
                CHECK(phase_ == Phase::kPackets && !lost_ && partial_.empty());
                CHECK(CleanNak() && uncleanInRow_ == 0);
                CHECK(resends_ + 1 == std::max(1u, timing_.nakLimit));
                CHECK(detail.starts_with(block + " refused "));
                break;
            case UartDownloadResult::kUncleanAnswers:
                CHECK(phase_ == Phase::kPackets && !lost_ && partial_.empty());
                CHECK(Refusal() && (uncleanInRow_ > 0 || !CleanNak()));
                CHECK(resends_ + 1 == std::max(1u, timing_.nakLimit));
                CHECK(detail.starts_with(block + ": ") &&
                      detail.find(" answers were not a clean ACK (") != std::string::npos);
                break;
            case UartDownloadResult::kLinkLost:
                CHECK(lost_);
                break;
            default:
                __builtin_trap();
        }
    }

    std::size_t packetsWritten() const { return packets_; }

  private:
    // Takes the next events until bytes are ready, a silence runs, the line
    // closes or the events run out.
    void Refill() {
        while (next_ == ready_.size() && silence_ == 0 && !closed_ && !events_.empty()) {
            const std::uint8_t event = events_[0];
            const unsigned n = event & 0x3F;
            events_ = events_.subspan(1);
            ready_.clear();
            next_ = 0;
            staleUntil_ = 0;
            switch (event >> 6) {
                case 0: {
                    const std::size_t count = std::min<std::size_t>(n + 1, events_.size());
                    ready_.assign(events_.begin(), events_.begin() + count);
                    events_ = events_.subspan(count);
                    break;
                }
                case 1:
                    silence_ = n == 0 ? 1 : n * 250;
                    break;
                case 2: {
                    if (n == 0) {
                        closed_ = true;
                        break;
                    }
                    const std::size_t count = std::min<std::size_t>(n, events_.size());
                    duringWrite_.insert(duringWrite_.end(), events_.begin(),
                                        events_.begin() + count);
                    events_ = events_.subspan(count);
                    break;
                }
                default:
                    if (!events_.empty()) {
                        ready_.assign(n + 1, events_[0]);
                        events_ = events_.subspan(1);
                    }
                    break;
            }
        }
    }

    // The noise due while a packet is being written arrives now.
    void ArriveDuringWrite() {
        if (duringWrite_.empty())
            return;
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(next_));
        staleUntil_ -= std::min(staleUntil_, next_);
        next_ = 0;
        ready_.insert(ready_.end(), duringWrite_.begin(), duringWrite_.end());
        duringWrite_.clear();
    }

    // Where the first ACK or NAK is among the bytes read since the last packet.
    std::size_t FirstAnswer() const {
        return static_cast<std::size_t>(
            std::find_if(answers_.begin(), answers_.end(),
                         [](std::uint8_t b) { return b == kUartAck || b == kUartNak; }) -
            answers_.begin());
    }
    // The download has read an ACK or NAK and acts on it: it reads no further
    // than the answer byte, or one byte past an ACK within the quiet time.
    bool AnswerRead() const {
        const std::size_t first = FirstAnswer();
        if (first == answers_.size())
            return false;
        CHECK(answers_.size() <= first + 2);
        if (answers_.size() == first + 2)
            CHECK(answers_[first] == kUartAck &&
                  answerTimes_.back() - answerTimes_[first] <= timing_.answerQuietMs);
        return true;
    }
    bool CleanAck() const {
        return answers_.size() == 1 && answers_[0] == kUartAck &&
               now_ - answerTimes_[0] >= timing_.answerQuietMs;
    }
    bool CleanNak() const { return answers_.size() == 1 && answers_[0] == kUartNak; }
    // An answer that sends the packet again: NAK, or ACK or NAK with other
    // bytes read around it.
    bool Refusal() const {
        return AnswerRead() && (answers_.size() > 1 || answers_[0] == kUartNak);
    }

    // The download went on after "C": the last byte it read, and the first
    // "C" it saw before its last poll.
    void CheckStartSeen() const {
        CHECK(!answers_.empty() && answers_.back() == kUartStartRequest);
        CHECK(firstStartAt_ == startReads_ && startReads_ < timing_.startPolls);
    }

    void CheckPacket(std::span<const std::uint8_t> packet, std::size_t block) const {
        CHECK(packet.size() == kUartPacketLength);
        CHECK(CheckUartPacket(packet.first<kUartPacketLength>()) == UartPacketProblem::kNone);
        CHECK(packet[1] == static_cast<std::uint8_t>(block));
        const std::size_t from = block * kUartBlockSize;
        CHECK(from < image_.size());
        const std::size_t length = std::min(kUartBlockSize, image_.size() - from);
        const auto data = packet.subspan(3, kUartBlockSize);
        CHECK(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length),
                         image_.begin() + static_cast<std::ptrdiff_t>(from)));
        CHECK(std::all_of(data.begin() + static_cast<std::ptrdiff_t>(length), data.end(),
                          [](std::uint8_t b) { return b == 0; }));
    }

    void ClearAnswers() {
        answers_.clear();
        answerTimes_.clear();
    }

    // The first write after the last packet: a packet again, the next packet
    // or the end mark, as the answer read allows. False for the end mark.
    bool StartsPacket(std::span<const std::uint8_t> bytes) {
        static const std::uint8_t endMark[] = {kUartEot, 0x00};
        if (phase_ == Phase::kAwaitStart) {
            CheckStartSeen();
            if (blocks_ == 0) {  // an empty image: nothing to send but the end
                CHECK(std::ranges::equal(bytes, endMark));
                phase_ = Phase::kEndMark;
                return false;
            }
            phase_ = Phase::kPackets;
            resend_ = false;
            return true;
        }
        if (CleanAck()) {
            resends_ = 0;
            uncleanInRow_ = 0;
            if (sent_ == blocks_) {
                CHECK(std::ranges::equal(bytes, endMark));
                phase_ = Phase::kEndMark;
                return false;
            }
            resend_ = false;
            return true;
        }
        CHECK(Refusal());
        CHECK(++resends_ < timing_.nakLimit);
        uncleanInRow_ += !CleanNak();
        resend_ = true;
        return true;
    }

    void Check(std::span<const std::uint8_t> bytes) {
        static const std::string_view command(kUartUpgradeCommand);
        switch (phase_) {
            case Phase::kCommand:
                CHECK(std::equal(bytes.begin(), bytes.end(), command.begin(), command.end()));
                phase_ = Phase::kAwaitStart;
                ClearAnswers();
                return;
            case Phase::kAwaitStart:
            case Phase::kPackets:
                if (partial_.empty() && !StartsPacket(bytes)) {
                    ClearAnswers();
                    return;
                }
                partial_.insert(partial_.end(), bytes.begin(), bytes.end());
                CHECK(partial_.size() <= kUartPacketLength);
                if (partial_.size() < kUartPacketLength) {
                    ArriveDuringWrite();
                    return;
                }
                if (resend_) {
                    CHECK(std::ranges::equal(partial_, lastPacket_));
                } else {
                    CheckPacket(partial_, sent_);
                    ++sent_;
                }
                std::copy(partial_.begin(), partial_.end(), lastPacket_.begin());
                partial_.clear();
                ++packets_;
                lastPacketAt_ = now_;
                ClearAnswers();
                staleUntil_ = ready_.size();  // what waits now came before the answer could
                return;
            case Phase::kEndMark:
                CHECK(bytes.size() == 1 && bytes[0] == kUartQuit);
                phase_ = Phase::kQuit;
                return;
            case Phase::kQuit:
                __builtin_trap();
        }
    }

    std::span<const std::uint8_t> events_;
    const std::vector<std::uint8_t>& image_;
    const UartDownloadTiming& timing_;
    unsigned failingWrite_;
    std::size_t readBound_ = 0;
    std::size_t blocks_ = 0;

    std::vector<std::uint8_t> ready_;
    std::size_t next_ = 0;
    std::size_t staleUntil_ = 0;  // ready_ before this arrived before the last packet was whole
    std::vector<std::uint8_t> duringWrite_;  // arrives while the next packet is written
    std::uint64_t silence_ = 0;
    bool closed_ = false;
    bool lost_ = false;
    std::uint64_t now_ = 0;
    std::size_t reads_ = 0;
    std::size_t waits_ = 0;
    unsigned writes_ = 0;

    Phase phase_ = Phase::kCommand;
    std::vector<std::uint8_t> answers_;       // read since the last packet
    std::vector<std::uint64_t> answerTimes_;  // when each of them was read
    unsigned startReads_ = 0;                 // polls for "C" so far
    unsigned firstStartAt_ = 0;               // the poll that first read "C"; 0 for none
    std::vector<std::uint8_t> partial_;       // the packet being written
    bool resend_ = false;                     // it must be the last packet again
    std::size_t sent_ = 0;                    // blocks sent
    std::size_t packets_ = 0;                 // packets sent, resent ones included
    unsigned resends_ = 0;                    // of the current block
    unsigned uncleanInRow_ = 0;               // unclean answers among those resends
    UartPacket lastPacket_{};
    std::uint64_t lastPacketAt_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::size_t imageSize = (data[0] | data[1] << 8) % 4097;
    UartDownloadTiming timing;
    timing.startPolls = kStartPolls[data[2] & 3];
    timing.nakLimit = (data[2] >> 2 & 7) == 7 ? 10 : data[2] >> 2 & 7;
    timing.answerTimeoutMs = kAnswerTimeouts[data[2] >> 5];
    timing.pollMs = 1;
    timing.afterStartMs = 0;
    timing.firstPacketMs = 0;
    timing.beforePacketMs = 0;
    timing.beforeQuitMs = 0;
    const unsigned failingWrite = data[3];

    std::string path;
    const std::vector<std::uint8_t>& image = ImageOfSize(imageSize, path);
    ScriptedDevice device(std::span(data + 4, size - 4), image, timing, failingWrite);
    Recorder recorder;
    UartImage opened = OpenUartImage(path);
    std::string detail;
    const UartDownloadResult result = RunUartDownload(device, opened, recorder, timing, &detail);
    device.CheckEnd(result, detail);

    // What the user sees.
    CHECK(!recorder.lines.empty() && !recorder.progress.empty() && recorder.progress[0] == 0);
    CHECK(recorder.lines[0] == "File Size: " + std::to_string(imageSize) + " bytes");
    const bool completed = result == UartDownloadResult::kCompleted;
    // The bar never goes back while the transfer runs; the end sets 100.
    const std::size_t running = recorder.progress.size() - (completed ? 1 : 0);
    CHECK(std::adjacent_find(recorder.progress.begin(), recorder.progress.begin() + running,
                             [](unsigned a, unsigned b) { return a >= b; }) ==
          recorder.progress.begin() + running);
    if (completed) {
        std::vector<std::string> expected = {recorder.lines[0], kUartStartLine};
        if (device.packetsWritten() > 0)
            expected.push_back("Download Size... " +
                               std::to_string(device.packetsWritten() * kUartBlockSize) + " bytes");
        expected.push_back(kUartEndLine);
        CHECK(recorder.lines == expected);
        CHECK(recorder.progress.back() == 100);
        CHECK(recorder.messages == std::vector<std::string>{kUartCompletedText});
        CHECK(detail.empty());
    } else {
        CHECK(recorder.lines.back() == kUartErrorLine);
        CHECK(recorder.messages.empty());
        CHECK(!detail.empty());
    }
    return 0;
}
