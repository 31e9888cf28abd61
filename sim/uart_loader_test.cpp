/*
 * Drives the loader through whole serial conversations without a port or any waiting: the fixture
 * feeds it bytes, moves the clock in now_ and gathers its notices in notes_. Outcomes are read
 * back from disk, the verdicts from flash.log and the contents from the image files. Each test
 * calls Start first, since the feeding helpers need the loader it makes.
 */
#include "sim/uart_loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "formats/download_header.h"
#include "tests/support/scratch_folder.h"

namespace tarvo::sim {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;

using Bytes = std::vector<std::uint8_t>;

// A loader on a fresh flash folder, fed with a clock the test moves.
class Loader : public ::testing::Test {
  protected:
    void Start(UartLoaderOptions options = {}) {
        auto flash = FlashRecorder::Open(folder_ / "flash");
        ASSERT_TRUE(flash) << flash.error().message;
        // The recorder settles in flash_ before the loader is made, because the loader keeps a
        // reference to it.
        flash_.emplace(std::move(*flash));
        loader_.emplace(options, *flash_,
                        [this](const std::string& text) { notes_ += text + "\n"; });
    }
    Bytes Feed(const Bytes& bytes) { return loader_->OnReceived(bytes, now_); }
    Bytes Feed(std::string_view text) { return Feed(Bytes(text.begin(), text.end())); }
    Bytes Packet(std::uint8_t block, const Bytes& data) {
        UartPacket packet = MakeUartPacket(block, data);
        return Feed(Bytes(packet.begin(), packet.end()));
    }
    Bytes Tick(std::uint64_t advanceMs) {
        // The clock stays moved, so bytes fed afterwards carry the new time as well.
        now_ += advanceMs;
        return loader_->OnTick(now_);
    }
    std::vector<std::string> Log() {
        std::ifstream in(folder_ / "flash/flash.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    Bytes Image(std::size_t index) {
        auto lines = Log();
        // A log line begins with the image's file name, which ends at the first space.
        return ReadBytes(folder_ / "flash/" + lines.at(index).substr(0, lines[index].find(' ')));
    }

    ScratchFolder folder_;
    std::optional<FlashRecorder> flash_;
    std::optional<UartLoader> loader_;
    std::uint64_t now_ = 1000;
    std::string notes_;
};

const Bytes kC = {kUartStartRequest};
const Bytes kAck = {kUartAck};
const Bytes kNak = {kUartNak};

// The payload is what the header announces; some tests send less on purpose.
Bytes HeaderBlock(std::uint32_t payload) {
    return MakeHeaderBlock(FillDownloadHeader(payload, kPortUart, kFlashSerial, 0));
}

TEST_F(Loader, AsksWithCUntilThePacketComesAndGivesUpAtTheLimit) {
    UartLoaderOptions options;
    options.startRequestLimit = 3;
    Start(options);
    EXPECT_TRUE(Feed("help\r").empty());
    EXPECT_EQ(Feed("upgrade\r"), kC);
    // The default interval is 100 ms, so the second C falls due only after both steps of 50.
    EXPECT_TRUE(Tick(50).empty());
    EXPECT_EQ(Tick(50), kC);
    EXPECT_TRUE(Feed("upgrade").empty());  // an echo before the first packet is ignored
    EXPECT_EQ(Tick(100), kC);
    EXPECT_TRUE(Tick(100).empty());  // the third request was the last
    EXPECT_NE(notes_.find("no packet after 3 start requests"), std::string::npos);
    // The echo above never reached the command line, or this line would read "upgradeupgrade" and
    // be ignored.
    EXPECT_EQ(Feed("upgrade\r"), kC);  // back at the prompt
}

TEST_F(Loader, TakesBlocksFromZeroAndRecordsTheImageOnEot) {
    Start();
    Feed("upgrade\r");
    Bytes header = HeaderBlock(1024);
    // 24 bytes short of a block. The packet carries 1024 all the same, so the payload is logged as
    // 1024.
    Bytes data = testing::PatternBytes(1000, 5);
    EXPECT_EQ(Packet(0, header), kAck);
    // Fed one byte at a time, the packet is taken the same.
    UartPacket packet = MakeUartPacket(1, data);
    Bytes answers;
    for (std::uint8_t byte : packet)
        for (std::uint8_t answer : Feed(Bytes{byte}))
            answers.push_back(answer);
    EXPECT_EQ(answers, kAck);
    EXPECT_EQ(Feed(Bytes{kUartEot}), kAck);
    EXPECT_TRUE(Feed(Bytes{0x00, kUartQuit}).empty());

    ASSERT_EQ(Log().size(), 1u);
    EXPECT_NE(Log()[0].find("001-serial.img link=serial mark=$ port=0 flash=2"), std::string::npos);
    EXPECT_NE(Log()[0].find("blocks=2 payload=1024 verdict=ok"), std::string::npos) << Log()[0];
    Bytes expected = header;
    expected.insert(expected.end(), data.begin(), data.end());
    expected.resize(2048);  // the short block's fill
    EXPECT_EQ(Image(0), expected);
}

TEST_F(Loader, BlockNumbersWrapFrom255ToZero) {
    Start();
    Feed("upgrade\r");
    // With the header as block 0, the last two blocks are 256 and 257 and travel as 0 and 1, past
    // the wrap. That makes 258 blocks, and 257 * 1024 = 263168 bytes of payload.
    const std::uint32_t payloadBlocks = 257;
    EXPECT_EQ(Packet(0, HeaderBlock(payloadBlocks * 1024)), kAck);
    for (std::uint32_t i = 1; i <= payloadBlocks; ++i)
        ASSERT_EQ(Packet(static_cast<std::uint8_t>(i), Bytes(1024, static_cast<std::uint8_t>(i))),
                  kAck)
            << i;
    Feed(Bytes{kUartEot});
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_NE(Log()[0].find("blocks=258 payload=263168 verdict=ok"), std::string::npos);
    Bytes image = Image(0);
    EXPECT_EQ(image[256 * 1024], 0);  // block 256 travelled as number 0
    EXPECT_EQ(image[257 * 1024], 1);
}

TEST_F(Loader, RefusesBadPacketsAndTakesTheResentOne) {
    Start();
    Feed("upgrade\r");
    EXPECT_EQ(Packet(1, HeaderBlock(0)), kNak);  // the first block is number 0
    EXPECT_EQ(Packet(0, HeaderBlock(1024)), kAck);
    EXPECT_EQ(Packet(0, HeaderBlock(1024)), kAck);  // a repeat: acknowledged, not kept
    UartPacket broken = MakeUartPacket(1, Bytes(1024, 9));
    // Byte 100 lies in the data, after the three leading bytes, so only the CRC can tell.
    broken[100] ^= 1;
    EXPECT_EQ(Feed(Bytes(broken.begin(), broken.end())), kNak);
    // Half a packet, then silence: refused once it stalls.
    UartPacket packet = MakeUartPacket(1, Bytes(1024, 9));
    EXPECT_TRUE(Feed(Bytes(packet.begin(), packet.begin() + 300)).empty());
    // Exactly the default packet timeout, which OnTick counts as reached. The half packet is
    // dropped, so the resent one starts from an empty buffer.
    EXPECT_EQ(Tick(1000), kNak);
    EXPECT_EQ(Packet(1, Bytes(1024, 9)), kAck);
    Feed(Bytes{kUartEot});
    // Only the header block and one data block count; the repeat and the refused packets leave no
    // trace in the image or the totals.
    EXPECT_NE(Log().at(0).find("blocks=2 payload=1024 verdict=ok"), std::string::npos) << Log()[0];
}

TEST_F(Loader, EndsATransferThatGoesWrongOrQuiet) {
    UartLoaderOptions options;
    options.badPacketLimit = 3;
    options.idleTimeoutMs = 2000;
    Start(options);
    Feed("upgrade\r");
    Packet(0, HeaderBlock(4096));
    // A well-formed packet, refused for its number alone: block 1 is expected.
    EXPECT_EQ(Packet(5, Bytes(1024)), kNak);
    EXPECT_EQ(Packet(5, Bytes(1024)), kNak);
    EXPECT_TRUE(Packet(5, Bytes(1024)).empty());  // the third in a row ends it
    EXPECT_NE(Log().at(0).find("verdict=interrupted: transfer given up after 3 bad packets"),
              std::string::npos);

    // Giving up leads back to the prompt, so a new transfer can start at once.
    Feed("upgrade\r");
    Packet(0, HeaderBlock(4096));
    // One millisecond short of the idle limit set above.
    EXPECT_TRUE(Tick(1999).empty());
    Tick(1);
    EXPECT_NE(Log().at(1).find("blocks=1 payload=0 verdict=interrupted: no packet for 2000 ms"),
              std::string::npos)
        << Log()[1];
}

TEST_F(Loader, HostStartingOverIsTakenAtOnce) {
    Start();
    Feed("upgrade\r");
    Packet(0, HeaderBlock(4096));
    // Between packets the letters go to the command line, and the carriage return closes the old
    // record before the new C.
    EXPECT_EQ(Feed("upgrade\r"), kC);
    EXPECT_NE(Log().at(0).find("verdict=interrupted: the host started over with upgrade"),
              std::string::npos);
    EXPECT_EQ(Packet(0, HeaderBlock(0)), kAck);  // block 0 again
    EXPECT_EQ(Feed(Bytes{kUartEot}), kAck);
    // The new header announces no payload, so the header block alone is a complete download.
    EXPECT_NE(Log().at(1).find("blocks=1 payload=0 verdict=ok"), std::string::npos) << Log()[1];
}

}  // namespace
}  // namespace tarvo::sim
