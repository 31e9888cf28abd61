// The serial side of edog-sim driven over its pty by a small test-only sender
// of the UART download's block protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "formats/download_header.h"
#include "link/uart_packet.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::SimProcess;

// Owns one open descriptor on the simulator's serial device, from constructor to destructor.
// SendImage borrows it by reference, so two transfers can run over the same open line.
class SerialLine {
  public:
    explicit SerialLine(const std::string& device) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Throwing here means the destructor never runs, so close is not called on a failed
        // descriptor.
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + device);
        // Raw mode turns off echo, line buffering and newline translation. Without it the terminal
        // layer could alter or hold back binary packet bytes.
        termios settings;
        ::tcgetattr(fd_, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(fd_, TCSANOW, &settings);
    }
    ~SerialLine() { ::close(fd_); }

    void Write(std::span<const std::uint8_t> bytes) {
        // ASSERT_EQ returns from this function only. A short write marks the test as failed, but
        // the caller carries on.
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void Write(std::string_view text) {
        Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // The next byte among wanted, skipping others; nullopt after timeoutMs.
    std::optional<std::uint8_t> Await(std::initializer_list<std::uint8_t> wanted, int timeoutMs) {
        // The deadline is fixed once, so skipped bytes use up the wait instead of extending it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd entry{fd_, POLLIN, 0};
            // left is tested before poll because a negative timeout would make poll wait forever.
            if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0)
                return std::nullopt;
            std::uint8_t byte;
            if (::read(fd_, &byte, 1) == 1 &&
                std::find(wanted.begin(), wanted.end(), byte) != wanted.end())
                return byte;
        }
    }

  private:
    int fd_ = -1;
};

struct SendResult {
    bool started = false;
    unsigned naks = 0;
    bool stalled = false;  // a packet got no answer
};

// Sends image as the console's UART download does: "upgrade", wait for "C",
// packets from block 0 with ACK/NAK, then EOT 0x00 and "q". corruptOnce
// names a packet index whose first sending carries a broken CRC.
SendResult SendImage(SerialLine& line, const std::vector<std::uint8_t>& image,
                     std::optional<std::size_t> corruptOnce = std::nullopt) {
    SendResult result;
    line.Write(std::string_view(kUartUpgradeCommand));
    if (!line.Await({kUartStartRequest}, 2000))
        return result;
    result.started = true;
    // The block number is a byte and wraps from 255 to 0, while index keeps counting. That is why
    // corruptOnce is compared with index.
    std::uint8_t block = 0;
    for (std::size_t offset = 0, index = 0; offset < image.size(); offset += 1024, ++index) {
        UartPacket packet = MakeUartPacket(
            block,
            std::span(image).subspan(offset, std::min<std::size_t>(1024, image.size() - offset)));
        for (bool first = true;; first = false) {
            // The damage goes into a copy, so the resend after a NAK starts from the intact
            // packet.
            UartPacket sent = packet;
            // An empty corruptOnce equals no index, so by default nothing is damaged. XOR with
            // 0xFF flips every bit of the byte and so is sure to change it.
            if (first && corruptOnce == index)
                sent[1027] ^= 0xFF;
            line.Write(sent);
            auto answer = line.Await({kUartAck, kUartNak}, 2000);
            if (!answer) {
                result.stalled = true;
                return result;
            }
            // Only an ACK moves on to the next block. A NAK repeats this one with no retry limit,
            // and two seconds without either answer ends the transfer as stalled.
            if (*answer == kUartAck)
                break;
            ++result.naks;
        }
        ++block;
    }
    // Reached only once every packet has been acknowledged. No reply to these closing bytes is
    // awaited, so tests wait for the flash log instead.
    line.Write(std::vector<std::uint8_t>{kUartEot, 0x00});
    line.Write(std::vector<std::uint8_t>{kUartQuit});
    return result;
}

std::vector<std::uint8_t> UartImage(std::size_t payloadBytes) {
    DownloadHeader header = FillDownloadHeader(payloadBytes, kPortUart, kFlashSerial, 0x1000);
    std::vector<std::uint8_t> image = MakeHeaderBlock(header);
    auto payload = PatternBytes(payloadBytes, 3);
    image.insert(image.end(), payload.begin(), payload.end());
    // Pads the tail with zeros up to the header's file_size: 5000 payload bytes grow to the 5120
    // that the log check below expects.
    image.resize(kHeaderBlockSize + header.file_size);
    return image;
}

TEST(SerialDownload, GoodAndCorruptedPacketsEndInAByteForByteImage) {
    SimProcess sim({"--serial"});
    ASSERT_FALSE(sim.serialDevice().empty());
    SerialLine line(sim.serialDevice());
    const auto image = UartImage(5000);  // 1 header block + 5 payload blocks

    SendResult first = SendImage(line, image);
    EXPECT_TRUE(first.started);
    EXPECT_EQ(first.naks, 0u);
    // The second transfer's packet 2 arrives with a broken CRC: NAK, then the
    // resent packet is taken.
    SendResult second = SendImage(line, image, 2);
    EXPECT_EQ(second.naks, 1u);

    // Waiting for both entries first makes indexes 0 and 1 valid in the loop.
    ASSERT_TRUE(sim.WaitForFlashLog(2)) << sim.Stderr();
    for (std::size_t i = 0; i < 2; ++i) {
        std::string entry = sim.FlashLog()[i];
        EXPECT_NE(entry.find("link=serial mark=$ port=0 flash=2 start=0x00001000 file_size=5120 "
                             "packet_count=5 blocks=6 payload=5120 verdict=ok"),
                  std::string::npos)
            << entry;
        EXPECT_EQ(ReadBytes(sim.FlashFile(i)), image);
    }
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(sim.FlashLog()[1].rfind("002-serial.img", 0), 0u);
}

TEST(SerialFaults, NakEveryNthPacketIsResentUntilTaken) {
    SimProcess sim({"--serial", "--nak-every", "2"});
    SerialLine line(sim.serialDevice());
    // Arrivals 1, 3, 5 and 7 are taken as blocks 0 to 3. Arrivals 2, 4 and 6 are refused, which
    // gives the three NAKs.
    const auto image = UartImage(3 * 1024);  // 4 blocks: 7 arrivals, the even ones refused
    SendResult result = SendImage(line, image);
    EXPECT_EQ(result.naks, 3u);
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), image);
}

TEST(SerialFaults, NeverSendingCMeansNoStart) {
    SimProcess sim({"--serial", "--never-send-c"});
    SerialLine line(sim.serialDevice());
    // With no start request, SendImage gives up after two seconds, before sending any packet.
    SendResult result = SendImage(line, UartImage(1024));
    EXPECT_FALSE(result.started);
    EXPECT_TRUE(sim.WaitForStderr("never sending C"));
}

TEST(SerialFaults, StopAnsweringAfterNPackets) {
    SimProcess sim({"--serial", "--stop-after", "2"});
    SerialLine line(sim.serialDevice());
    // The header block and one payload block are answered, hence payload=1024. The third packet
    // meets silence and sets stalled.
    SendResult result = SendImage(line, UartImage(4096));
    EXPECT_TRUE(result.stalled);
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_NE(sim.FlashLog()[0].find("blocks=2 payload=1024 verdict=interrupted: loader stopped "
                                     "answering after 2 packets (--stop-after)"),
              std::string::npos)
        << sim.FlashLog()[0];
}

TEST(SerialLink, HostMayCloseAndReopenTheLine) {
    SimProcess sim({"--serial", "--serial-timeout", "200"});
    const auto image = UartImage(4096);
    {
        // The inner scope closes the descriptor before the log is checked and the device is
        // reopened.
        SerialLine line(sim.serialDevice());
        line.Write(std::string_view(kUartUpgradeCommand));
        ASSERT_TRUE(line.Await({kUartStartRequest}, 2000));
        UartPacket packet = MakeUartPacket(0, std::span(image).first(1024));
        line.Write(std::span(packet).first(500));  // closed in the middle of a packet
    }
    ASSERT_TRUE(sim.WaitForFlashLog(1, 5000));
    EXPECT_NE(sim.FlashLog()[0].find("verdict=interrupted"), std::string::npos);
    SerialLine again(sim.serialDevice());
    // The result is not checked here. The second log entry and the byte comparison show that the
    // half packet left nothing behind in the new image.
    SendImage(again, image);
    ASSERT_TRUE(sim.WaitForFlashLog(2));
    EXPECT_EQ(ReadBytes(sim.FlashFile(1)), image);
}

}  // namespace
}  // namespace tarvo
