// Runs the UART download against a device whose answers come from the input,
// on a simulated line with its own clock, so the polls for "C" and the answer
// time-out cost no real time. Besides memory safety it checks what the
// device's loader relies on and what the user is told:
// - the download always ends, within a bound of reads set by the input;
// - it sends "upgrade" and a carriage return, then well-formed packets (STX,
//   block number and complement, CRC) numbered from 0 in order and carrying
//   the image's blocks; the first only after "C", a packet again only after
//   NAK and the next one only after ACK; then EOT 0x00 and "q";
// - it reports completion only after every block was acknowledged, and every
//   early end has a cause on the line (no "C", NAKs, silence, a closed line,
//   a failed write); after a lost line it neither reads nor writes.
//
// Input: [image size: 2 bytes][timing][failing write][events...]
//   image size: little-endian, modulo 4097
//   timing bits 0-1: polls for "C" (1002, 1, 2, 5); bits 2-4: NAKs in a row
//     that end the transfer (0-6, 10 for 7); bits 5-7: the answer time-out
//   failing write: the number of the write (from 1) that fails; 0 for none
//   events, each a byte kind << 6 | n:
//     kind 0: the next n + 1 input bytes arrive
//     kind 1: nothing arrives for n × 250 ms (1 ms for n = 0)
//     kind 2: the line closes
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
        readBound_ = timing.startPolls + 64 * events.size() + 16;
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
            const std::uint8_t byte = ready_[next_++];
            buffer[i] = byte;
            answers_.push_back(byte);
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
        answers_.clear();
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

    // Whether the way the download ended agrees with what happened on the line,
    // and its reason names the block that the device left unanswered or refused.
    void CheckEnd(UartDownloadResult result, const std::string& detail) const {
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
                CHECK(phase_ == Phase::kPackets && !lost_);
                CHECK(FirstAnswer() == answers_.size());
                CHECK(now_ - lastPacketAt_ >= timing_.answerTimeoutMs);
                CHECK(detail.starts_with("block " + std::to_string(lastPacket_[1]) + ": "));
                break;
            case UartDownloadResult::kTooManyNaks:
                CHECK(phase_ == Phase::kPackets && !lost_);
                CHECK(FirstAnswer() + 1 == answers_.size() && answers_.back() == kUartNak);
                CHECK(resends_ + 1 == std::max(1u, timing_.nakLimit));
                CHECK(detail.starts_with("block " + std::to_string(lastPacket_[1]) + " refused "));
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
                case 2:
                    closed_ = true;
                    break;
                default:
                    if (!events_.empty()) {
                        ready_.assign(n + 1, events_[0]);
                        events_ = events_.subspan(1);
                    }
                    break;
            }
        }
    }

    // Where the first ACK or NAK is among the bytes read since the last write.
    std::size_t FirstAnswer() const {
        return static_cast<std::size_t>(
            std::find_if(answers_.begin(), answers_.end(),
                         [](std::uint8_t b) { return b == kUartAck || b == kUartNak; }) -
            answers_.begin());
    }

    // The download went on after "C": the last byte it read, and the first
    // "C" it saw before its last poll.
    void CheckStartSeen() const {
        CHECK(!answers_.empty() && answers_.back() == kUartStartRequest);
        CHECK(firstStartAt_ == startReads_ && startReads_ < timing_.startPolls);
    }

    // After a packet the download reads until the first ACK or NAK and acts on it.
    std::uint8_t AnswerToLastPacket() const {
        CHECK(!answers_.empty() && FirstAnswer() + 1 == answers_.size());
        return answers_.back();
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

    void Check(std::span<const std::uint8_t> bytes) {
        static const std::string_view command(kUartUpgradeCommand);
        const std::uint8_t endMark[] = {kUartEot, 0x00};
        switch (phase_) {
            case Phase::kCommand:
                CHECK(std::equal(bytes.begin(), bytes.end(), command.begin(), command.end()));
                phase_ = Phase::kAwaitStart;
                return;
            case Phase::kAwaitStart:
                CheckStartSeen();
                if (blocks_ == 0) {  // an empty image: nothing to send but the end
                    CHECK(std::ranges::equal(bytes, endMark));
                    phase_ = Phase::kEndMark;
                    return;
                }
                CheckPacket(bytes, 0);
                sent_ = 1;
                phase_ = Phase::kPackets;
                break;
            case Phase::kPackets:
                if (AnswerToLastPacket() == kUartNak) {
                    CHECK(++resends_ < timing_.nakLimit);
                    CHECK(std::ranges::equal(bytes, lastPacket_));
                    break;
                }
                resends_ = 0;
                if (sent_ == blocks_) {
                    CHECK(std::ranges::equal(bytes, endMark));
                    phase_ = Phase::kEndMark;
                    return;
                }
                CheckPacket(bytes, sent_);
                ++sent_;
                break;
            case Phase::kEndMark:
                CHECK(bytes.size() == 1 && bytes[0] == kUartQuit);
                phase_ = Phase::kQuit;
                return;
            case Phase::kQuit:
                __builtin_trap();
        }
        std::copy(bytes.begin(), bytes.end(), lastPacket_.begin());
        ++packets_;
        lastPacketAt_ = now_;
    }

    std::span<const std::uint8_t> events_;
    const std::vector<std::uint8_t>& image_;
    const UartDownloadTiming& timing_;
    unsigned failingWrite_;
    std::size_t readBound_ = 0;
    std::size_t blocks_ = 0;

    std::vector<std::uint8_t> ready_;
    std::size_t next_ = 0;
    std::uint64_t silence_ = 0;
    bool closed_ = false;
    bool lost_ = false;
    std::uint64_t now_ = 0;
    std::size_t reads_ = 0;
    std::size_t waits_ = 0;
    unsigned writes_ = 0;

    Phase phase_ = Phase::kCommand;
    std::vector<std::uint8_t> answers_;  // read since the last write
    unsigned startReads_ = 0;            // polls for "C" so far
    unsigned firstStartAt_ = 0;          // the poll that first read "C"; 0 for none
    std::size_t sent_ = 0;               // blocks sent
    std::size_t packets_ = 0;            // packets sent, resent ones included
    unsigned resends_ = 0;               // of the current block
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
