// The USB side of edog-sim driven through libKavrinUSB, loaded by name the way
// the console loads it: presence, handshake, downloads, faults, monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "link/download_header.h"
#include "link/usb_handshake.h"
#include "platform/dynamic_library.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::SimProcess;

using OpenDev = int (*)();
using OpenFile = int (*)(const char*);

// The host half, as a test drives it: every wait is bounded.
class Host {
  public:
    explicit Host(const SimProcess& sim, int model = 10) {
        ::setenv("KAVRIN_USB_SOCKET", sim.socketPath().c_str(), 1);
        auto library = DynamicLibrary::Load("libKavrinUSB.so");
        if (!library)
            throw std::runtime_error(library.error().message);
        library_ = std::move(*library);
        openDev = library_.Find<OpenDev>("open_dev");
        openFile = library_.Find<OpenFile>("open_file");
        keys_ = testing::MakeTestKeyTable();
        ModelKeysOf(keys_, model, modelKey, answerValue);
    }

    bool Present() const {
        int fd = openDev();
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    // Polls the presence test until it gives want (bounded).
    bool AwaitPresence(bool want) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Present() != want) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    enum class Outcome { kPassed, kNoReply, kWrongKey };

    // Opens both pipes and runs the handshake; on success the write pipe
    // stays open in pipe00.
    Outcome Handshake(const Key& answer) {
        pipe00 = openFile("PIPE00");
        pipe01 = openFile("PIPE01");
        if (pipe00 < 0 || pipe01 < 0)
            throw std::runtime_error("cannot open the pipes");
        std::array<std::uint8_t, kHandshakeFrameSize> random = {};
        for (std::size_t i = 0; i < random.size(); ++i)
            random[i] = static_cast<std::uint8_t>(std::rand());
        HandshakeFrame challenge = MakeChallenge(random);
        EXPECT_EQ(::write(pipe00, challenge.data(), challenge.size()), 64);
        HandshakeFrame reply{};
        bool got = Read(pipe01, reply, 2000) == 64;
        ::close(pipe01);
        pipe01 = -1;
        if (!got)
            return Outcome::kNoReply;
        if (!ReplyMatchesKey(DecodeReply(challenge, reply, keys_.mixTable), modelKey))
            return Outcome::kWrongKey;
        HandshakeFrame frame = MakeAnswer(challenge, answer, keys_.mixTable);
        EXPECT_EQ(::write(pipe00, frame.data(), frame.size()), 64);
        return Outcome::kPassed;
    }

    // Writes the first 20 bytes and the payload in pieces of at most 2048
    // bytes; returns the payload bytes whose write succeeded.
    std::size_t Send(const std::vector<std::uint8_t>& image) {
        if (::write(pipe00, image.data(), 20) != 20)
            return 0;
        std::size_t sent = 0;
        while (1024 + sent < image.size()) {
            std::size_t n = std::min<std::size_t>(2048, image.size() - 1024 - sent);
            if (::write(pipe00, image.data() + 1024 + sent, n) != static_cast<ssize_t>(n))
                break;
            sent += n;
        }
        return sent;
    }

    void ClosePipe00() {
        if (pipe00 >= 0)
            ::close(pipe00);
        pipe00 = -1;
    }

    static ssize_t Read(int fd, std::span<std::uint8_t> buffer, int timeoutMs) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0)
            return -1;
        return ::read(fd, buffer.data(), buffer.size());
    }

    ~Host() {
        ClosePipe00();
        if (pipe01 >= 0)
            ::close(pipe01);
    }

    OpenDev openDev = nullptr;
    OpenFile openFile = nullptr;
    Key modelKey{};
    Key answerValue{};
    int pipe00 = -1;
    int pipe01 = -1;

  private:
    DynamicLibrary library_;
    ModelKeyTable keys_;
};

std::vector<std::uint8_t> MakeImage(std::size_t payloadBytes, std::uint8_t flash,
                                    PacketPadding padding, std::size_t extraBytes = 0) {
    DownloadHeader header = FillDownloadHeader(payloadBytes, kPortUsb, flash, 0x40, padding);
    std::vector<std::uint8_t> image = MakeHeaderBlock(header);
    auto payload = PatternBytes(payloadBytes + extraBytes, 7);
    image.insert(image.end(), payload.begin(), payload.end());
    image.resize(std::max<std::size_t>(image.size(), kHeaderBlockSize + header.file_size));
    return image;
}

// What the device should record: the 20 header bytes it received and the payload.
std::vector<std::uint8_t> Received(const std::vector<std::uint8_t>& image, std::size_t payload) {
    std::vector<std::uint8_t> bytes(20 + payload);
    std::copy_n(image.begin(), 20, bytes.begin());
    std::copy_n(image.begin() + 1024, payload, bytes.begin() + 20);
    return bytes;
}

struct DownloadCase {
    const char* name;
    std::vector<std::uint8_t> image;
    std::vector<std::string> simArgs;
};

void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

class UsbDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(UsbDownload, IsRecordedByteForByte) {
    const DownloadCase& c = GetParam();
    SimProcess sim(c.simArgs);
    Host host(sim);
    ASSERT_TRUE(host.Present());
    ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
    std::size_t payload = c.image.size() - 1024;
    EXPECT_EQ(host.Send(c.image), payload);
    host.ClosePipe00();

    ASSERT_TRUE(sim.WaitForFlashLog(1)) << sim.Stderr();
    std::string line = sim.FlashLog()[0];
    EXPECT_NE(line.find("001-usb.img link=usb model=10 "), std::string::npos) << line;
    EXPECT_NE(line.find(" payload=" + std::to_string(payload) + " verdict=ok"), std::string::npos)
        << line;
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), Received(c.image, payload));
}

INSTANTIATE_TEST_SUITE_P(
    Images, UsbDownload,
    ::testing::Values(
        // 5000 bytes padded to 5056: written as 2048, 2048 and 960.
        DownloadCase{
            "SerialFlash", MakeImage(5000, kFlashSerial, PacketPadding::kPadToPackets), {}},
        // An unpadded NAND image whose file_size counts more than follows: the
        // end is the host closing PIPE00.
        DownloadCase{"NandUnpadded",
                     [] {
                         auto image = MakeImage(706, kFlashNand, PacketPadding::kNoPadding);
                         image[7] = 0x00;  // file_size 1024 (two sectors' span)
                         image[8] = 0x04;
                         image[11] = 16;  // packet_count
                         return image;
                     }(),
                     {}},
        DownloadCase{"EmptyPayload", MakeImage(0, kFlashEFlash, PacketPadding::kPadToPackets), {}},
        DownloadCase{"Paced",
                     MakeImage(64 * 1024, kFlashSerial, PacketPadding::kPadToPackets),
                     {"--usb-rate", "4000000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbHandshake, DeviceWithAnotherKeyIsRefusedAndHostWithAnotherAnswerIsRefused) {
    {
        SimProcess sim({"--wrong-key"});
        Host host(sim);
        EXPECT_EQ(host.Handshake(host.answerValue), Host::Outcome::kWrongKey);
    }
    {
        SimProcess sim({"--no-reply"});
        Host host(sim);
        EXPECT_EQ(host.Handshake(host.answerValue), Host::Outcome::kNoReply);
        EXPECT_TRUE(sim.WaitForStderr("not replying"));
    }
    {
        // The device is model 3; a host of model 10 gets a reply it does not accept.
        SimProcess sim({"--model", "3"});
        Host host(sim);
        EXPECT_EQ(host.Handshake(host.answerValue), Host::Outcome::kWrongKey);
    }
    {
        SimProcess sim;
        Host host(sim);
        Key wrongAnswer = host.answerValue;
        wrongAnswer[4] ^= 1;
        ASSERT_EQ(host.Handshake(wrongAnswer), Host::Outcome::kPassed);
        host.Send(MakeImage(128, kFlashSerial, PacketPadding::kPadToPackets));
        ASSERT_TRUE(sim.WaitForFlashLog(1));
        EXPECT_EQ(sim.FlashLog()[0].rfind("- link=usb verdict=refused", 0), 0u)
            << sim.FlashLog()[0];
        host.ClosePipe00();
        // Nothing was recorded for the refused host.
        EXPECT_FALSE(std::filesystem::exists(sim.flashFolder() + "/001-usb.img"));
    }
}

TEST(UsbFaults, DetachAfterNBytesUnplugsTheDeviceMidDownload) {
    SimProcess sim({"--detach-after", "3000"});
    Host host(sim);
    ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
    // Larger than the socket buffers can hold, so a write meets the unplugged device.
    auto image = MakeImage(2 << 20, kFlashSerial, PacketPadding::kPadToPackets);
    EXPECT_LT(host.Send(image), image.size() - 1024);
    EXPECT_TRUE(host.AwaitPresence(false));
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_NE(sim.FlashLog()[0].find(
                  "verdict=interrupted: device detached after 3000 payload bytes (--detach-after)"),
              std::string::npos)
        << sim.FlashLog()[0];
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), Received(image, 3000));

    sim.Signal(SIGUSR1);
    EXPECT_TRUE(host.AwaitPresence(true));
}

TEST(UsbFaults, HostClosingPipe00EarlyIsAnInterruptedDownload) {
    SimProcess sim;
    Host host(sim);
    ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
    auto image = MakeImage(8192, kFlashSerial, PacketPadding::kPadToPackets);
    image.resize(1024 + 4096);  // the host gives up half way
    host.Send(image);
    host.ClosePipe00();
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_NE(sim.FlashLog()[0].find(
                  "verdict=interrupted: host closed PIPE00 after 4096 of 8192 payload bytes"),
              std::string::npos)
        << sim.FlashLog()[0];
}

TEST(UsbPresence, DetachAndAttachWhileRunning) {
    SimProcess sim;
    Host host(sim);
    ASSERT_TRUE(host.Present());
    int reader = host.openFile("PIPE01");
    ASSERT_GE(reader, 0);

    sim.Signal(SIGUSR2);
    EXPECT_TRUE(host.AwaitPresence(false));
    EXPECT_EQ(host.openFile("PIPE00"), -1);
    std::uint8_t frame[64];
    EXPECT_EQ(Host::Read(reader, frame, 2000), 0);  // the open pipe was closed
    ::close(reader);

    sim.Signal(SIGUSR1);
    EXPECT_TRUE(host.AwaitPresence(true));
    sim.Command("detach");
    EXPECT_TRUE(host.AwaitPresence(false));
    sim.Command("attach");
    EXPECT_TRUE(host.AwaitPresence(true));
}

TEST(UsbPresence, StartsDetachedWhenAsked) {
    SimProcess sim({"--start-detached"});
    Host host(sim);
    EXPECT_FALSE(host.Present());
    sim.Command("attach");
    EXPECT_TRUE(host.AwaitPresence(true));
}

TEST(UsbLink, NoDeviceAndUnknownPipesGiveMinusOne) {
    testing::ScratchFolder folder;
    ::setenv("KAVRIN_USB_SOCKET", (folder / "nobody.sock").c_str(), 1);
    auto library = DynamicLibrary::Load("libKavrinUSB.so");
    ASSERT_TRUE(library) << library.error().message;
    auto openDev = library->Find<OpenDev>("open_dev");
    auto openFile = library->Find<OpenFile>("open_file");
    ASSERT_NE(openDev, nullptr);
    ASSERT_NE(openFile, nullptr);
    EXPECT_EQ(openDev(), -1);
    EXPECT_EQ(openFile("PIPE00"), -1);
    // Only the two entry points are exported.
    EXPECT_EQ(library->Symbol("_ZN5tarvo13UsbSocketPathEv"), nullptr);

    SimProcess sim;
    ::setenv("KAVRIN_USB_SOCKET", sim.socketPath().c_str(), 1);
    for (const char* name : {"PIPE02", "pipe00", "", "DEV"})
        EXPECT_EQ(openFile(name), -1) << name;
    EXPECT_EQ(openFile(nullptr), -1);
    int fd = openFile("PIPE00");
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(UsbMonitor, AtRequestStreamsDeviceText) {
    SimProcess sim({"--monitor-interval", "20"});
    Host host(sim);
    int writer = host.openFile("PIPE00");
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "@", 1), 1);
    int reader = host.openFile("PIPE01");
    ASSERT_GE(reader, 0);
    std::uint8_t text[64];
    ssize_t n = Host::Read(reader, text, 2000);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), n), "edog-sim model 10 ready\r\n");
    n = Host::Read(reader, text, 2000);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 7), "status ");
    ::close(reader);
    ::close(writer);
}

TEST(UsbSocket, IsPrivateAndRefusesASecondDevice) {
    SimProcess sim;
    struct stat info;
    ASSERT_EQ(::lstat(sim.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto second = testing::RunProgram("edog-sim", {"--socket", sim.socketPath(), "--flash",
                                                   sim.flashFolder(), "--keys", sim.keyFile()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("another device already listens at " + sim.socketPath()),
              std::string::npos)
        << second.err;
}

// Drains what the simulator wrote to the line and reports whether the other
// end is gone.
bool SeesHangUp(int line) {
    for (int round = 0; round < 100; ++round) {
        pollfd ready{line, POLLIN, 0};
        if (::poll(&ready, 1, 100) < 0)
            return false;
        if (ready.revents & POLLHUP)
            return true;
        char drained[256];
        if ((ready.revents & POLLIN) && ::read(line, drained, sizeof drained) <= 0)
            return true;
    }
    return false;
}

TEST(UsbSocket, StopsCleanlyOnTermAndInt) {
    for (int signal : {SIGTERM, SIGINT}) {
        SimProcess sim({"--serial"});
        Host host(sim);
        ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
        auto image = MakeImage(4096, kFlashSerial, PacketPadding::kPadToPackets);
        image.resize(1024 + 2048);  // half the payload, and PIPE00 stays open
        host.Send(image);
        ASSERT_TRUE(sim.WaitForStderr("download started"));
        // The line is held open from our side: once the simulator lets go of
        // its end, this side sees a hang-up. (Its /dev/pts name may already be
        // another test's line by then, so the name proves nothing.)
        const int line = ::open(sim.serialDevice().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0) << sim.serialDevice();

        EXPECT_EQ(sim.Stop(signal), 0) << signal;
        EXPECT_FALSE(std::filesystem::exists(sim.socketPath()));
        EXPECT_TRUE(SeesHangUp(line));
        ::close(line);
        // No private binding folder is left beside the socket.
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(sim.socketPath()).parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".kavrin-usb-"), std::string::npos);
        // Nothing received is lost: the download was recorded as interrupted.
        ASSERT_EQ(sim.FlashLog().size(), 1u);
        EXPECT_NE(sim.FlashLog()[0].find("verdict=interrupted: device detached"), std::string::npos)
            << sim.FlashLog()[0];
    }
}

TEST(UsbSocket, StartupErrorsAreClear) {
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "plain", {1});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--socket", folder / "plain"}, "is not a socket"},
        {{"--socket", folder.path() + "/" + std::string(120, 's')}, "too long"},
        {{"--socket", folder / "s.sock", "--keys", folder / "missing.conf"}, "missing.conf"},
        {{"--socket", folder / "s.sock", "--model", "11"}, "--model"},
    };
    for (const Case& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--flash", folder / "flash"});
        auto result = testing::RunProgram("edog-sim", args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace tarvo
