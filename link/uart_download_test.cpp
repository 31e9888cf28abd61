// The UART download against a scripted loader on a fake line: the bytes it
// sends, the packets' block numbers and data, its status lines, progress and
// messages, and how each early end is reported.
#include "link/uart_download.h"

#include <gtest/gtest.h>

#include <ostream>

#include <deque>
#include <functional>
#include <string_view>

#include "link/uart_packet.h"
#include "platform/clock.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// What the scripted loader does with the n-th packet that arrives (from 1).
enum class Reply { kAck, kNak, kSilence, kHangUp };

// Bytes the line adds around the loader's reply to the n-th packet.
struct Noise {
    // Passes through the same input queue as real answers, so it is the sender's purge that has to
    // remove it.
    std::string whileWritten;  // arrives while the packet is still being written
    std::string before;        // arrives after the packet, before the reply
    std::string after;         // follows the reply at once
};

// The device's loader on a fake line: answers "upgrade" and a carriage
// return with "C" (after an optional echo), splits what follows into
// packets and answers each as the script says.
class ScriptedLoader : public UartLink {
  public:
    bool sendStartRequest = true;
    std::string echo;  // sent before "C"
    // Arrivals count packets on the line, resent ones included. Arrival 3 is block 2 in a smooth
    // run, but block 1 again if arrival 2 was refused.
    std::function<Reply(unsigned arrival)> script = [](unsigned) { return Reply::kAck; };
    // Called three times per packet, once for each field, so it should depend on the arrival
    // number alone.
    std::function<Noise(unsigned arrival)> noise = [](unsigned) { return Noise{}; };

    // Everything accepted by Write, from the command to the closing bytes.
    std::vector<std::uint8_t> written;
    std::vector<UartPacket> packets;
    std::vector<std::uint8_t> afterPackets;  // what came after the last packet

    int Read(std::uint8_t* buffer, int max) override {
        // Tested before the queue, so a hang-up also hides bytes that were still waiting to be
        // read.
        if (hungUp_)
            return -1;
        if (queued_.empty() || max <= 0)
            return 0;
        // Hands out one byte per call however large max is.
        buffer[0] = queued_.front();
        queued_.pop_front();
        return 1;
    }
    bool Write(const std::uint8_t* data, int count) override {
        if (hungUp_)
            return false;
        written.insert(written.end(), data, data + count);
        // The loader reacts inside the write, so its answer is queued before Write returns and no
        // second thread is needed. A hang-up on the last byte still lets this write succeed; the
        // next read or write reports it.
        for (int i = 0; i < count; ++i)
            Take(data[i]);
        return true;
    }
    void WaitForInput(unsigned ms) override {
        // Sleeps at most 1 ms per call. Nothing can arrive meanwhile, because input is queued
        // during writes, but time has to pass for the timeouts to end.
        if (queued_.empty())
            SleepMs(std::min(ms, 1u));
    }

  private:
    void Take(std::uint8_t byte) {
        if (!started_) {
            command_.push_back(static_cast<char>(byte));
            // Compares the end of what was collected, so the command is recognised however the
            // sender splits its writes.
            if (command_.ends_with(kUartUpgradeCommand)) {
                started_ = true;
                queued_.insert(queued_.end(), echo.begin(), echo.end());
                if (sendStartRequest)
                    queued_.push_back(kUartStartRequest);
            }
            return;
        }
        // Between packets, a byte that does not open a packet belongs to the closing sequence.
        // Inside a packet this test is skipped, so data bytes may have any value.
        if (partial_.empty() && byte != kUartStx) {
            afterPackets.push_back(byte);
            return;
        }
        partial_.push_back(byte);
        // Taken before the packet is stored, so the script and all three noise fields see the same
        // number.
        const auto arrival = static_cast<unsigned>(packets.size() + 1);
        // Half of 1029 bytes is 514, well before the last byte. This noise therefore lies in the
        // queue when the sender purges for the second time.
        if (partial_.size() == kUartPacketLength / 2)
            Queue(noise(arrival).whileWritten);
        if (partial_.size() < kUartPacketLength)
            return;
        UartPacket packet;
        std::copy(partial_.begin(), partial_.end(), packet.begin());
        partial_.clear();
        packets.push_back(packet);
        // The order of queueing is the order of arrival: noise in front, the reply, then noise
        // behind. All of it is readable as soon as the packet's last byte is written.
        Queue(noise(arrival).before);
        switch (script(arrival)) {
            case Reply::kAck:
                queued_.push_back(kUartAck);
                break;
            case Reply::kNak:
                queued_.push_back(kUartNak);
                break;
            case Reply::kSilence:
                break;
            case Reply::kHangUp:
                hungUp_ = true;
                break;
        }
        Queue(noise(arrival).after);
    }
    void Queue(const std::string& bytes) {
        queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    }

    bool started_ = false;
    bool hungUp_ = false;
    std::string command_;
    std::vector<std::uint8_t> partial_;
    std::deque<std::uint8_t> queued_;
};

// The status list, progress bar and message boxes as the main window keeps them.
class Recorder : public UartDownloadObserver {
  public:
    std::vector<std::string> lines;
    std::vector<unsigned> progress;
    std::vector<std::string> messages;

    void OnStatusLine(const std::string& line, bool replaceLast) override {
        // Replacing keeps one size line in the list however many packets were sent, which the
        // expected lines rely on.
        if (replaceLast && !lines.empty())
            lines.pop_back();
        lines.push_back(line);
    }
    void OnProgress(unsigned percent) override { progress.push_back(percent); }
    void OnMessage(const std::string& text) override { messages.push_back(text); }
};

// Takes out the fixed pauses and shortens the answer timeout, so silent loaders fail quickly.
// nakLimit stays at its default of 10, on which the cases with 11 packets depend.
UartDownloadTiming FastTiming() {
    UartDownloadTiming timing;
    timing.afterStartMs = 0;
    timing.firstPacketMs = 0;
    timing.beforeQuitMs = 0;
    timing.answerTimeoutMs = 100;
    return timing;
}

class UartDownloadTest : public ::testing::Test {
  protected:
    UartDownloadResult Send(std::size_t imageBytes, UartDownloadTiming timing = FastTiming()) {
        // Kept in the fixture so that tests can compare it with what arrived.
        image_ = PatternBytes(imageBytes, 7);
        WriteBytes(folder_ / "image.hdr", image_);
        UartImage image = OpenUartImage(folder_ / "image.hdr");
        return RunUartDownload(loader_, image, recorder_, timing, &detail_);
    }

    std::vector<unsigned> BlockNumbers() const {
        std::vector<unsigned> blocks;
        for (const UartPacket& packet : loader_.packets) {
            // Checks each packet as a whole, so a test that asks for the numbers also verifies the
            // packets.
            EXPECT_EQ(CheckUartPacket(packet), UartPacketProblem::kNone);
            blocks.push_back(packet[1]);
        }
        return blocks;
    }
    std::vector<std::uint8_t> DataOf(std::size_t index) const {
        const UartPacket& packet = loader_.packets.at(index);
        // The data follows 3 leading bytes. With 1024 data bytes, 2 more remain at the end of the
        // 1029.
        return {packet.begin() + 3, packet.begin() + 3 + kUartBlockSize};
    }

    ScratchFolder folder_;
    std::vector<std::uint8_t> image_;
    ScriptedLoader loader_;
    Recorder recorder_;
    std::string detail_;
};

// The plain run with whole blocks: 2048 bytes make two packets and need no filling. The two size
// lines collapse into one, and the second 100 in the progress comes from the end of the transfer.
TEST_F(UartDownloadTest, TwoBlockImageGoesAsBlocksZeroAndOneThenTheEndMarkAndQ) {
    ASSERT_EQ(Send(2048), UartDownloadResult::kCompleted) << detail_;
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(loader_.written.data()), 8),
              "upgrade\r");
    EXPECT_EQ(BlockNumbers(), (std::vector<unsigned>{0, 1}));
    std::vector<std::uint8_t> sent = DataOf(0);
    std::vector<std::uint8_t> second = DataOf(1);
    sent.insert(sent.end(), second.begin(), second.end());
    EXPECT_EQ(sent, image_);
    EXPECT_EQ(loader_.afterPackets, (std::vector<std::uint8_t>{kUartEot, 0x00, kUartQuit}));
    EXPECT_EQ(recorder_.lines,
              (std::vector<std::string>{"File Size: 2048 bytes", "Code Download Start...",
                                        "Download Size... 2048 bytes", "Code Download End..."}));
    EXPECT_EQ(recorder_.progress, (std::vector<unsigned>{0, 50, 100, 100}));
    EXPECT_EQ(recorder_.messages, (std::vector<std::string>{"File Transfer is completed!"}));
}

TEST_F(UartDownloadTest, ShortLastBlockIsFilledWithZerosAndTakesThePercentageAbove100) {
    ASSERT_EQ(Send(1025), UartDownloadResult::kCompleted) << detail_;
    ASSERT_EQ(loader_.packets.size(), 2u);
    std::vector<std::uint8_t> last(kUartBlockSize, 0);
    // Only the last image byte falls into block 1; the other 1023 places are fill.
    last[0] = image_[1024];
    EXPECT_EQ(DataOf(1), last);
    // 1024 × 100 / 1025 after the first packet, 2048 × 100 / 1025 after the second.
    EXPECT_EQ(recorder_.progress, (std::vector<unsigned>{0, 99, 199, 100}));
}

// 3000 bytes make three blocks, and the repeat of block 0 makes four packets: 4 × 1024 = 4096
// bytes shown. Index 2 is the size line, after the file size and the start line.
TEST_F(UartDownloadTest, RefusedPacketIsSentAgainUnchangedAndNumberingGoesOn) {
    loader_.script = [](unsigned arrival) { return arrival == 1 ? Reply::kNak : Reply::kAck; };
    ASSERT_EQ(Send(3000), UartDownloadResult::kCompleted) << detail_;
    EXPECT_EQ(BlockNumbers(), (std::vector<unsigned>{0, 0, 1, 2}));
    EXPECT_EQ(loader_.packets[0], loader_.packets[1]);
    // A resent packet counts again in the bytes shown.
    EXPECT_EQ(recorder_.lines[2], "Download Size... 4096 bytes");
}

TEST_F(UartDownloadTest, BlockNumberWrapsAfter255) {
    // The smallest image that reaches the wrap: 257 blocks are numbered 0 to 255 and then 0 again.
    ASSERT_EQ(Send(257 * 1024), UartDownloadResult::kCompleted) << detail_;
    const std::vector<unsigned> blocks = BlockNumbers();
    ASSERT_EQ(blocks.size(), 257u);
    EXPECT_EQ(blocks[255], 255u);
    // The third byte is the inverse of the block number: 0 for 255, and 255 once the number is
    // back at 0.
    EXPECT_EQ(loader_.packets[255][2], 0);
    EXPECT_EQ(blocks[256], 0u);
    EXPECT_EQ(loader_.packets[256][2], 255);
}

TEST_F(UartDownloadTest, EchoBeforeTheStartRequestIsIgnored) {
    // These 9 bytes use up 9 polls and none of them is the capital "C" that the sender waits for.
    loader_.echo = "upgrade\r\n";
    ASSERT_EQ(Send(100), UartDownloadResult::kCompleted) << detail_;
    EXPECT_EQ(loader_.packets.size(), 1u);
}

// Noise on the line around the loader's answers: only a clean ACK (nothing
// before it, nothing right after it) moves on; any other answer sends the
// packet again; what arrives before a packet or while it is written is not
// part of its answer. The image still arrives whole.
struct NoiseCase {
    const char* name;
    std::function<Reply(unsigned)> script;
    std::function<Noise(unsigned)> noise;
    // A block that was sent again appears once for each sending.
    std::vector<unsigned> blocks;  // block numbers of the packets sent
};

// Names the case in test output.
void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

class UartDownloadNoise : public UartDownloadTest,
                          public ::testing::WithParamInterface<NoiseCase> {};

// Puts the image back together from the packets as a receiver would and compares it with the
// source, so a lost, doubled or altered block shows up in any case.
TEST_P(UartDownloadNoise, OnlyACleanAckMovesOnAndTheImageArrivesWhole) {
    const NoiseCase& c = GetParam();
    loader_.script = c.script;
    loader_.noise = c.noise;
    ASSERT_EQ(Send(3000), UartDownloadResult::kCompleted) << detail_;
    EXPECT_EQ(BlockNumbers(), c.blocks);
    // Each block's data once, from the packets in order; a packet sent
    // again is the same packet.
    std::vector<std::uint8_t> received;
    for (std::size_t i = 0; i < loader_.packets.size(); ++i) {
        // An equal number next to the previous one marks a repeat. That holds because the three
        // blocks here have different numbers.
        if (i > 0 && loader_.packets[i][1] == loader_.packets[i - 1][1]) {
            EXPECT_EQ(loader_.packets[i], loader_.packets[i - 1]);
            continue;
        }
        const std::vector<std::uint8_t> data = DataOf(i);
        received.insert(received.end(), data.begin(), data.end());
    }
    // Three blocks carry 3072 bytes; the last 72 are fill and must go before the comparison.
    received.resize(image_.size());
    EXPECT_EQ(received, image_);
    EXPECT_EQ(loader_.afterPackets, (std::vector<std::uint8_t>{kUartEot, 0x00, kUartQuit}));
    EXPECT_EQ(recorder_.messages, (std::vector<std::string>{"File Transfer is completed!"}));
}

Reply AlwaysAck(unsigned) {
    return Reply::kAck;
}

// Arrival 2 is the first sending of block 1, so the noise hits a packet with neighbours on both
// sides. A 1 that appears again in the list is the cost of that noise.
INSTANTIATE_TEST_SUITE_P(
    Line, UartDownloadNoise,
    ::testing::Values(NoiseCase{"CleanAck", AlwaysAck, [](unsigned) { return Noise{}; }, {0, 1, 2}},
                      NoiseCase{"NoiseBeforeTheAck",
                                AlwaysAck,
                                [](unsigned n) {
                                    // Two bytes come ahead of the ACK, so the sender counts them
                                    // and treats the ACK as unclean. Arrival 3 is the repeat and
                                    // gets a clean answer.
                                    return n == 2 ? Noise{"", "\xA5\x3C", ""} : Noise{};
                                },
                                {0, 1, 1, 2}},
                      NoiseCase{"NoiseRightAfterTheAck",
                                AlwaysAck,
                                [](unsigned n) {
                                    // The byte is already queued behind the ACK, so the first read
                                    // of the quiet check finds it.
                                    return n == 2 ? Noise{"", "", "\x5A"} : Noise{};
                                },
                                {0, 1, 1, 2}},
                      NoiseCase{"PureNoiseHoldingAnAckByte",
                                [](unsigned n) { return n == 2 ? Reply::kSilence : Reply::kAck; },
                                [](unsigned n) {
                                    // The loader itself is silent; the ACK value 06 is part of the
                                    // noise. The F0 before it gives it away, and the leftover 81
                                    // is purged before the repeat.
                                    return n == 2 ? Noise{"", "\xF0\x06\x81", ""} : Noise{};
                                },
                                {0, 1, 1, 2}},
                      NoiseCase{"NoiseWhileThePacketIsWrittenIsIgnored",
                                AlwaysAck,
                                [](unsigned n) {
                                    // Holds the values of both ACK and NAK, yet costs no repeat:
                                    // it is purged before the packet's last byte goes out.
                                    return n == 2 ? Noise{"\x06\x15\xC3", "", ""} : Noise{};
                                },
                                {0, 1, 2}},
                      NoiseCase{"NoiseThatStops",
                                AlwaysAck,
                                [](unsigned n) {
                                    // Arrivals 2, 3 and 4 are spoiled and arrival 5 is clean, so
                                    // block 1 goes out four times. Three refusals stay below the
                                    // limit of 10, and the transfer goes on.
                                    return n >= 2 && n <= 4 ? Noise{"", "\xE1\x06", ""} : Noise{};
                                },
                                {0, 1, 1, 1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EarlyEndCase {
    const char* name;
    bool sendStartRequest;
    std::function<Reply(unsigned)> script;
    UartDownloadResult result;
    // Repeats count too. The cases that use up the limit expect 11: block 0 once and block 1 ten
    // times.
    std::size_t packets;  // packets that reached the line
    const char* detail;   // how the reason begins (it names the block at fault)
    std::function<Noise(unsigned)> noise = [](unsigned) { return Noise{}; };
    const char* alsoSays = "";  // further on in the reason
};

// Names the case in test output.
void PrintTo(const EarlyEndCase& c, std::ostream* os) {
    *os << c.name;
}

class UartDownloadEarlyEnd : public UartDownloadTest,
                             public ::testing::WithParamInterface<EarlyEndCase> {};

// Whatever the fault, the front end must see the same thing: "Error..." as the last line and no
// message box. The result and the reason tell the faults apart.
TEST_P(UartDownloadEarlyEnd, EndsWithErrorInTheStatusListAndNoCompletionBox) {
    const EarlyEndCase& c = GetParam();
    loader_.sendStartRequest = c.sendStartRequest;
    loader_.script = c.script;
    loader_.noise = c.noise;
    UartDownloadTiming timing = FastTiming();
    // Fewer polls than the default 1002 keep the case without a start request short. The others
    // find the "C" on the first poll.
    timing.startPolls = 50;
    // Four blocks are enough that every fault strikes before the image is through.
    EXPECT_EQ(Send(4096, timing), c.result);
    EXPECT_EQ(loader_.packets.size(), c.packets);
    ASSERT_FALSE(recorder_.lines.empty());
    EXPECT_EQ(recorder_.lines.back(), "Error...");
    EXPECT_TRUE(recorder_.messages.empty());
    // Compares only the beginning, because some reasons go on with a measured time that differs
    // from run to run.
    EXPECT_TRUE(detail_.starts_with(c.detail)) << detail_;
    EXPECT_NE(detail_.find(c.alsoSays), std::string::npos) << detail_;
    // After a failure neither the end mark nor the "q" may go out.
    EXPECT_TRUE(loader_.afterPackets.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UartDownloadEarlyEnd,
    ::testing::Values(
        EarlyEndCase{"NoStartRequest", false, [](unsigned) { return Reply::kAck; },
                     UartDownloadResult::kNoStartRequest, 0, "the device did not ask"},
        EarlyEndCase{"StopsAnswering", true,
                     [](unsigned n) { return n <= 2 ? Reply::kAck : Reply::kSilence; },
                     UartDownloadResult::kNoAnswer, 3, "block 2: no answer after "},
        EarlyEndCase{"RefusesOnePacketTenTimes", true,
                     [](unsigned n) { return n == 1 ? Reply::kAck : Reply::kNak; },
                     UartDownloadResult::kTooManyNaks, 11, "block 1 refused 10 times"},
        EarlyEndCase{"LineGoesAway", true,
                     [](unsigned n) { return n == 2 ? Reply::kHangUp : Reply::kAck; },
                     UartDownloadResult::kLinkLost, 2, "the serial port closed"},
        EarlyEndCase{"SustainedNoise", true, AlwaysAck, UartDownloadResult::kUncleanAnswers, 11,
                     "block 1: 10 answers were not a clean ACK (line noise? check the baud rate "
                     "and the cable)",
                     [](unsigned n) {
                         // From arrival 2 on, each ACK has noise in front. No plain NAK is among
                         // the 10 refusals, so the reason gives no split into kinds.
                         return n >= 2 ? Noise{"", "\x3C\xA5", ""} : Noise{};
                     }},
        EarlyEndCase{"NoiseAndNaks", true,
                     [](unsigned n) { return n >= 2 && n % 2 == 0 ? Reply::kNak : Reply::kAck; },
                     UartDownloadResult::kUncleanAnswers, 11,
                     "block 1: 10 answers were not a clean ACK (5 NAKs, 5 with other bytes on "
                     "the line: line noise?",
                     [](unsigned n) {
                         // Of arrivals 2 to 11, the even ones get a NAK and the odd ones an ACK
                         // with a byte behind it. That gives the 5 and 5 in the reason.
                         return n >= 2 && n % 2 == 1 ? Noise{"", "", "\xFF"} : Noise{};
                     }},
        EarlyEndCase{"NoiseButNoAnswer", true,
                     [](unsigned n) { return n <= 2 ? Reply::kAck : Reply::kSilence; },
                     UartDownloadResult::kNoAnswer, 3, "block 2: no answer after ",
                     [](unsigned n) {
                         // Arrival 3 is block 2. None of the three bytes is an ACK or NAK, so they
                         // are counted while the wait runs into its timeout.
                         return n >= 3 ? Noise{"", "\x3C\xA5\xFF", ""} : Noise{};
                     },
                     "(3 other bytes, no ACK or NAK: line noise? check the baud rate"},
        EarlyEndCase{"AckWhileThePacketIsWrittenIsNoAnswer", true,
                     [](unsigned n) { return n == 1 ? Reply::kAck : Reply::kSilence; },
                     UartDownloadResult::kNoAnswer, 2, "block 1: no answer after ",
                     [](unsigned n) {
                         // If this ACK survived the purge, block 1 would pass as answered. It is
                         // dropped instead, and the silence that follows ends the run with no
                         // answer.
                         return n == 2 ? Noise{"\x06", "", ""} : Noise{};
                     }},
        EarlyEndCase{"AckAfterANakIsNotTheAnswerToTheResend", true,
                     [](unsigned n) {
                         // Block 1 is refused once and its repeat meets silence, which makes three
                         // packets in all.
                         return n == 1 ? Reply::kAck : n == 2 ? Reply::kNak : Reply::kSilence;
                     },
                     UartDownloadResult::kNoAnswer, 3, "block 1: no answer after ",
                     [](unsigned n) {
                         // A NAK is acted on without waiting for quiet, so this ACK is still
                         // queued when the repeat begins. The purge before the packet must remove
                         // it, or it would count as the answer to the repeat.
                         return n == 2 ? Noise{"", "", "\x06"} : Noise{};
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a missing file does not fail by itself; the error comes out when the download runs. The
// reason has to name the file.
TEST_F(UartDownloadTest, ImageThatCannotBeOpenedShowsFileOpenErrorAndSendsNothing) {
    UartImage image = OpenUartImage(folder_ / "missing.hdr");
    EXPECT_EQ(RunUartDownload(loader_, image, recorder_, FastTiming(), &detail_),
              UartDownloadResult::kOpenError);
    EXPECT_EQ(recorder_.messages, (std::vector<std::string>{"File Open Error!"}));
    EXPECT_NE(detail_.find("missing.hdr"), std::string::npos) << detail_;
    // The descriptor is checked before the upgrade command, so the device is left alone.
    EXPECT_TRUE(loader_.written.empty());
}

// No path means nothing to do, which is not an error for the user: no status line, no box and no
// bytes on the line. The call also covers leaving out the detail argument.
TEST_F(UartDownloadTest, EmptyPathEndsQuietly) {
    UartImage image = OpenUartImage("");
    EXPECT_EQ(RunUartDownload(loader_, image, recorder_, FastTiming()),
              UartDownloadResult::kNoImage);
    EXPECT_TRUE(recorder_.messages.empty());
    EXPECT_TRUE(recorder_.lines.empty());
    EXPECT_TRUE(loader_.written.empty());
}

TEST_F(UartDownloadTest, ImageRemovedAfterSetUpIsStillSentWhole) {
    image_ = PatternBytes(5000, 9);
    WriteBytes(folder_ / "image.hdr", image_);
    UartImage image = OpenUartImage(folder_ / "image.hdr");
    // Removing a file takes away its name, while the open descriptor still reaches the data.
    // Opening by path at the start of the transfer would fail here.
    std::filesystem::remove(folder_ / "image.hdr");
    ASSERT_EQ(RunUartDownload(loader_, image, recorder_, FastTiming()),
              UartDownloadResult::kCompleted);
    // Four full blocks hold 4096 bytes and the fifth carries the remaining 904.
    EXPECT_EQ(loader_.packets.size(), 5u);
    EXPECT_EQ(recorder_.lines.front(), "File Size: 5000 bytes");
}

}  // namespace
}  // namespace tarvo
