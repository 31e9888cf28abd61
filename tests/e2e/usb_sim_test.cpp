// The USB side of edog-sim driven through libKavrinUSB, loaded by name the way
// the console loads it: presence, handshake, downloads, faults, monitor.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "formats/download_header.h"
#include "link/usb_handshake.h"
#include "link/usb_link.h"
#include "package/model_key_file.h"
#include "package/packer.h"
#include "platform/dynamic_library.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"
#include "tests/support/usb_emulation_rerun.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::SimProcess;
using testing::SimTransport;

using OpenDev = int (*)();
using OpenFile = int (*)(const char*);

// The host half, as a test drives it: every wait is bounded.
class Host {
  public:
    // Over emulated USB this process must have been started with the
    // emulation's preload (OnTransport below).
    explicit Host(const SimProcess& sim, int model = 10) {
        for (const auto& [name, value] : sim.ClientEnvironment())
            ::setenv(name.c_str(), value.c_str(), 1);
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
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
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
        // As long as the session waits for the reply: 5 s.
        bool got = Read(pipe01, reply, 5000) == 64;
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

std::string TransportName(SimTransport transport) {
    return transport == SimTransport::kSocket ? "Socket" : "EmulatedUsb";
}

const auto kTransports = ::testing::Values(SimTransport::kSocket, SimTransport::kEmulatedUsb);

// Whether the case runs here: over emulated USB the in-process host needs the
// emulation's preload from the start, so the case runs again in a copy of
// this program that has it, and only there.
bool RunsHere(SimTransport transport) {
    if (transport == SimTransport::kSocket || testing::HasUsbEmulationPreload())
        return true;
    testing::ExpectThisTestPassesWithUsbEmulationPreload();
    return false;
}

// The cases on both transports: libKavrinUSB's socket, and an emulated USB
// device through its libusb backend.
class UsbOn : public ::testing::TestWithParam<SimTransport> {
  protected:
    SimProcess Sim(std::vector<std::string> args = {}) const {
        return SimProcess(std::move(args), {}, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Transports, UsbOn, kTransports,
                         [](const auto& info) { return TransportName(info.param); });

struct DownloadCase {
    const char* name;
    std::vector<std::uint8_t> image;
    std::vector<std::string> simArgs;
};

void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

class UsbDownload : public ::testing::TestWithParam<std::tuple<DownloadCase, SimTransport>> {};

TEST_P(UsbDownload, IsRecordedByteForByte) {
    const DownloadCase& c = std::get<0>(GetParam());
    if (!RunsHere(std::get<1>(GetParam())))
        return;
    SimProcess sim(c.simArgs, {}, std::get<1>(GetParam()));
    Host host(sim);
    ASSERT_TRUE(host.Present());
    ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
    std::size_t payload = c.image.size() - 1024;
    EXPECT_EQ(host.Send(c.image), payload);
    host.ClosePipe00();

    ASSERT_TRUE(sim.WaitForFlashLog(1, 15000)) << sim.Stderr();
    std::string line = sim.FlashLog()[0];
    EXPECT_NE(line.find("001-usb.img link=usb model=10 "), std::string::npos) << line;
    EXPECT_NE(line.find(" payload=" + std::to_string(payload) + " verdict=ok"), std::string::npos)
        << line;
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), Received(c.image, payload));
}

INSTANTIATE_TEST_SUITE_P(
    Images, UsbDownload,
    ::testing::Combine(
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
            DownloadCase{
                "EmptyPayload", MakeImage(0, kFlashEFlash, PacketPadding::kPadToPackets), {}},
            DownloadCase{"Paced",
                         MakeImage(64 * 1024, kFlashSerial, PacketPadding::kPadToPackets),
                         {"--usb-rate", "4000000"}}),
        kTransports),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               TransportName(std::get<1>(info.param));
    });

// A device with another key, one that does not answer, and one of another
// model: the host refuses each.
struct RefusedCase {
    const char* name;
    std::vector<std::string> simArgs;
    Host::Outcome outcome;
    const char* deviceSays;  // on its stderr, or empty
};

class UsbHandshake : public ::testing::TestWithParam<std::tuple<RefusedCase, SimTransport>> {};

TEST_P(UsbHandshake, ADeviceTheHostCannotTrustIsRefused) {
    const RefusedCase& c = std::get<0>(GetParam());
    if (!RunsHere(std::get<1>(GetParam())))
        return;
    SimProcess sim(c.simArgs, {}, std::get<1>(GetParam()));
    Host host(sim);
    EXPECT_EQ(host.Handshake(host.answerValue), c.outcome);
    if (*c.deviceSays) {
        EXPECT_TRUE(sim.WaitForStderr(c.deviceSays)) << sim.Stderr();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsbHandshake,
    ::testing::Combine(
        ::testing::Values(
            RefusedCase{"WrongKey", {"--wrong-key"}, Host::Outcome::kWrongKey, ""},
            RefusedCase{"NoReply", {"--no-reply"}, Host::Outcome::kNoReply, "not replying"},
            // The device is model 3; a host of model 10 gets a reply it
            // does not accept.
            RefusedCase{"AnotherModel", {"--model", "3"}, Host::Outcome::kWrongKey, ""}),
        kTransports),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               TransportName(std::get<1>(info.param));
    });

// A host with another answer: the device refuses it and records nothing.
TEST_P(UsbOn, AHostWithAnotherAnswerIsRefusedByTheDevice) {
    if (!RunsHere(GetParam()))
        return;
    SimProcess sim = Sim();
    Host host(sim);
    Key wrongAnswer = host.answerValue;
    wrongAnswer[4] ^= 1;
    ASSERT_EQ(host.Handshake(wrongAnswer), Host::Outcome::kPassed);
    host.Send(MakeImage(128, kFlashSerial, PacketPadding::kPadToPackets));
    ASSERT_TRUE(sim.WaitForFlashLog(1, 15000));
    EXPECT_EQ(sim.FlashLog()[0].rfind("- link=usb verdict=refused", 0), 0u) << sim.FlashLog()[0];
    host.ClosePipe00();
    // Nothing was recorded for the refused host.
    EXPECT_FALSE(std::filesystem::exists(sim.flashFolder() + "/001-usb.img"));
}

TEST_P(UsbOn, DetachAfterNBytesUnplugsTheDeviceMidDownload) {
    if (!RunsHere(GetParam()))
        return;
    SimProcess sim = Sim({"--detach-after", "3000"});
    Host host(sim);
    ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
    // Larger than the socket buffers can hold, so a write meets the unplugged device.
    auto image = MakeImage(2 << 20, kFlashSerial, PacketPadding::kPadToPackets);
    EXPECT_LT(host.Send(image), image.size() - 1024);
    EXPECT_TRUE(host.AwaitPresence(false));
    ASSERT_TRUE(sim.WaitForFlashLog(1, 15000));
    EXPECT_NE(sim.FlashLog()[0].find(
                  "verdict=interrupted: device detached after 3000 payload bytes (--detach-after)"),
              std::string::npos)
        << sim.FlashLog()[0];
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), Received(image, 3000));

    sim.Signal(SIGUSR1);
    EXPECT_TRUE(host.AwaitPresence(true));
}

TEST_P(UsbOn, HostClosingPipe00EarlyIsAnInterruptedDownload) {
    if (!RunsHere(GetParam()))
        return;
    SimProcess sim = Sim();
    Host host(sim);
    ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
    auto image = MakeImage(8192, kFlashSerial, PacketPadding::kPadToPackets);
    image.resize(1024 + 4096);  // the host gives up half way
    host.Send(image);
    host.ClosePipe00();
    ASSERT_TRUE(sim.WaitForFlashLog(1, 15000));
    EXPECT_NE(sim.FlashLog()[0].find(
                  "verdict=interrupted: host closed PIPE00 after 4096 of 8192 payload bytes"),
              std::string::npos)
        << sim.FlashLog()[0];
}

TEST_P(UsbOn, DetachAndAttachWhileRunning) {
    if (!RunsHere(GetParam()))
        return;
    SimProcess sim = Sim();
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

TEST_P(UsbOn, StartsDetachedWhenAsked) {
    if (!RunsHere(GetParam()))
        return;
    SimProcess sim = Sim({"--start-detached"});
    Host host(sim);
    EXPECT_FALSE(host.Present());
    sim.Command("attach");
    EXPECT_TRUE(host.AwaitPresence(true));
}

// From here on the cases are about the socket itself (its path, the exported
// symbols with a socket device, the device's per-process pipe registration,
// its monitor queue, folder and peer trust, two simulators on one path): they
// run on the socket only. The libusb backend's own refusals (one process at a
// time, several devices) are in usb_libusb_backend_test.cpp.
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

// Socket only for now: over emulated USB the first status line does not
// reach a read pipe opened after the "@" request (to be looked into).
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

std::vector<std::uint8_t> PackedImage(std::size_t payload, std::uint32_t seed) {
    auto image = MakeHeaderBlock(FillDownloadHeader(payload, kPortUsb, kFlashSerial, 0));
    auto data = PatternBytes(payload, seed);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// The number in "<before>N<after>" in text, or empty.
std::string NumberBetween(const std::string& text, const std::string& before,
                          const std::string& after) {
    auto start = text.find(before);
    if (start == std::string::npos)
        return {};
    start += before.size();
    auto end = text.find(after, start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// One host process at a time: while tarvo-cli sends an image, this process is
// refused the pipes (and told so by EBUSY) but still sees the device; the
// refusal is logged and does not disturb the download under way.
TEST(UsbHosts, ASecondHostProcessIsRefusedWhileOneHoldsTheDevice) {
    SimProcess sim({"--usb-rate", "200000"});
    testing::ScratchFolder folder;
    std::array<PackInput, 3> inputs;
    const char* names[] = {"edogvoice.hdr", "edogmap.hdr", "edogsoftware.hdr"};
    for (int i = 0; i < 3; ++i) {
        inputs[i] = {names[i], folder / names[i]};
        testing::WriteBytes(inputs[i].path, PackedImage(i == 0 ? 1 << 20 : 1024, i + 1));
    }
    Key key, answer;
    ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
    ASSERT_TRUE(PackPackage(folder / "qmzt.dll", key, inputs));

    testing::ProcessResult update;
    std::thread run([&] {
        update = testing::RunProgram("tarvo-cli",
                                     {"update", "--package", folder / "qmzt.dll", "--voice"},
                                     sim.ClientEnvironment());
    });
    const bool started = sim.WaitForStderr("download started", 15000);
    const std::string holder = NumberBetween(sim.Stderr(), "host pid ", " holds the device");
    Host host(sim);
    EXPECT_TRUE(host.Present());
    errno = 0;
    EXPECT_EQ(host.openFile("PIPE00"), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(host.openFile("PIPE01"), -1);
    run.join();
    ASSERT_TRUE(started) << sim.Stderr();
    EXPECT_FALSE(holder.empty()) << sim.Stderr();
    EXPECT_TRUE(sim.WaitForStderr("refused PIPE00 of host pid " + std::to_string(::getpid()) +
                                  ": host pid " + holder + " holds the device"))
        << sim.Stderr();

    EXPECT_EQ(update.exitCode, 0) << update.err;
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_NE(sim.FlashLog()[0].find(" payload=1048576 verdict=ok"), std::string::npos)
        << sim.FlashLog()[0];
    // Once that host has let go, the device is this one's.
    EXPECT_TRUE(sim.WaitForStderr("host pid " + holder + " let go of the device"));
    int fd = host.openFile("PIPE00");
    EXPECT_GE(fd, 0);
    ::close(fd);
}

// A monitor that is never read: the device drops what does not fit and says
// so, but not once per transfer.
TEST(UsbMonitor, AHostThatDoesNotReadIsReportedAtMostEveryFewSeconds) {
    SimProcess sim({"--monitor-interval", "1"});
    Host host(sim);
    const auto start = std::chrono::steady_clock::now();
    int writer = host.openFile("PIPE00");
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "@", 1), 1);
    int reader = host.openFile("PIPE01");
    ASSERT_GE(reader, 0);
    const std::string warning = "the host does not read PIPE01: a transfer was dropped";
    EXPECT_TRUE(sim.WaitForStderr(warning, 15000));
    // Let more transfers be dropped, then close the pipe unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(reader);
    EXPECT_TRUE(sim.WaitForStderr("more transfers were dropped before it closed the pipe"))
        << sim.Stderr();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(writer);

    const std::string err = sim.Stderr();
    std::size_t lines = 0;
    for (auto at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 1 + static_cast<std::size_t>(elapsed / std::chrono::seconds(5))) << err;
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
    EXPECT_NE(second.err.find("another edog-sim (pid " + std::to_string(sim.pid()) +
                              ") already serves " + sim.socketPath()),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("ready"), std::string::npos) << second.out;
    // The first one still serves.
    Host host(sim);
    EXPECT_TRUE(host.Present());
}

TEST(UsbSocket, OfTwoSimulatorsStartedAtOnceOnOnePathExactlyOneServes) {
    testing::ScratchFolder folder;
    const std::string socket = folder / "usb.sock";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<SimProcess> sims[2];
        std::string failures[2];
        std::thread starters[2];
        for (int i = 0; i < 2; ++i)
            starters[i] = std::thread([&, i] {
                try {
                    sims[i] =
                        std::make_unique<SimProcess>(std::vector<std::string>{"--socket", socket});
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        for (auto& starter : starters)
            starter.join();
        // One got ready; the other ended with an error and never said "ready".
        ASSERT_NE(sims[0] == nullptr, sims[1] == nullptr) << failures[0] << "|" << failures[1];
        const int winner = sims[0] ? 0 : 1;
        const std::string& loser = failures[1 - winner];
        EXPECT_NE(loser.find("(exit code 1)"), std::string::npos) << loser;
        EXPECT_NE(loser.find("another edog-sim (pid " + std::to_string(sims[winner]->pid()) +
                             ") already serves " + socket),
                  std::string::npos)
            << loser;
        Host host(*sims[winner]);
        EXPECT_TRUE(host.Present());
        EXPECT_EQ(sims[winner]->Stop(), 0);
        // Nothing is left for the next round: no socket and no lock file.
        EXPECT_FALSE(std::filesystem::exists(socket));
        EXPECT_FALSE(std::filesystem::exists(socket + ".lock"));
    }
}

// A listener at path in a forked child that runs as another user (nobody),
// as another local user could set one up. dropBeforeBind: the socket file is
// theirs too; otherwise the file is ours and only the listening process is
// theirs. With drop false it stays ours: the case the host must accept.
// The child reports how many bytes each connection carried before it ended,
// so a test can see that a refusing host sent nothing.
class ForeignListener {
  public:
    static constexpr uid_t kOtherUser = 65534;

    ForeignListener(const std::string& path, bool drop, bool dropBeforeBind) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int ready[2], hold[2], report[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0 ||
            ::pipe2(report, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on.
            ::close(hold[1]);
            auto dropUser = [] {
                return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 &&
                       ::setuid(kOtherUser) == 0;
            };
            char ok = '0';
            int fd = -1;
            if ((!drop || !dropBeforeBind || dropUser()) &&
                (fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0)) >= 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                (!drop || dropBeforeBind || dropUser()) && ::listen(fd, 8) == 0)
                ok = '1';
            (void)!::write(ready[1], &ok, 1);
            if (ok != '1')
                ::_exit(1);
            // Serve until the test lets go: each connection's byte count, capped.
            for (;;) {
                pollfd entries[2] = {{fd, POLLIN, 0}, {hold[0], POLLIN, 0}};
                if (::poll(entries, 2, -1) < 0)
                    continue;
                // Connections that came before the test let go are served first.
                if (!(entries[0].revents & POLLIN)) {
                    if (entries[1].revents)
                        ::_exit(0);
                    continue;
                }
                int connection = ::accept(fd, nullptr, nullptr);
                if (connection < 0)
                    continue;
                char buffer[64];
                pollfd wait{connection, POLLIN, 0};
                unsigned char carried = 0;
                if (::poll(&wait, 1, 10000) > 0) {
                    ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                    carried = static_cast<unsigned char>(n > 0 ? n : 0);
                } else {
                    carried = 0xFF;  // neither data nor end within the bound
                }
                (void)!::write(report[1], &carried, 1);
                ::close(connection);
            }
        }
        ::close(ready[1]);
        ::close(hold[0]);
        ::close(report[1]);
        hold_ = hold[1];
        report_ = report[0];
        pollfd wait{ready[0], POLLIN, 0};
        char ok = 0;
        if (::poll(&wait, 1, 10000) > 0)
            (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        ready_ = ok == '1';
    }

    ~ForeignListener() { Stop(); }

    bool ready() const { return ready_; }

    // Lets the child go and returns what each connection carried.
    std::vector<int> Stop() {
        std::vector<int> carried;
        if (pid_ <= 0)
            return carried;
        ::close(hold_);
        unsigned char byte;
        pollfd wait{report_, POLLIN, 0};
        while (::poll(&wait, 1, 15000) > 0 && ::read(report_, &byte, 1) == 1)
            carried.push_back(byte);
        ::close(report_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return carried;
    }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    int report_ = -1;
    bool ready_ = false;
};

// Environment variables of this process for a scope.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            previous_.emplace_back(name,
                                   before ? std::optional<std::string>(before) : std::nullopt);
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : previous_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

struct LinkEntryPoints {
    LinkEntryPoints() {
        auto loaded = DynamicLibrary::Load("libKavrinUSB.so");
        if (!loaded)
            throw std::runtime_error(loaded.error().message);
        library = std::move(*loaded);
        openDev = library.Find<OpenDev>("open_dev");
        openFile = library.Find<OpenFile>("open_file");
    }
    DynamicLibrary library;
    OpenDev openDev = nullptr;
    OpenFile openFile = nullptr;
};

// What a host gets from the link library for a device it must refuse:
// -1 with EACCES from both entry points, and the wrapper's explanation.
void ExpectRefused(const std::string& refusal) {
    LinkEntryPoints link;
    errno = 0;
    EXPECT_EQ(link.openDev(), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(link.openFile("PIPE00"), -1);
    EXPECT_EQ(errno, EACCES);
    auto wrapper = LibraryUsbLink::Load();
    ASSERT_TRUE(wrapper) << wrapper.error().message;
    EXPECT_FALSE(IsUsbDevicePresent(*wrapper));
    Status checked = wrapper->CheckDevice();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, refusal);
}

struct ForeignCase {
    const char* name;
    bool drop;
    bool dropBeforeBind;
    std::string found;  // after "refusing the USB device at <path>: "; empty: accepted
};

void PrintTo(const ForeignCase& c, std::ostream* out) {
    *out << c.name;
}

class UsbTrust : public ::testing::TestWithParam<ForeignCase> {};

// Another local user sets up a device where the host looks for one: the host
// must refuse it before sending anything, and say whose it is.
TEST_P(UsbTrust, ADeviceOfAnotherUserIsRefusedBeforeAnythingIsSent) {
    const ForeignCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a listener as another user";
    testing::ScratchFolder scratch;
    // A folder the other user can bind in.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0711), 0);
    const std::string folder = scratch / "theirs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), ForeignListener::kOtherUser, ForeignListener::kOtherUser), 0);
    const std::string socket = folder + "/usb.sock";
    ScopedEnvironment env({{"KAVRIN_USB_SOCKET", socket}});
    ForeignListener listener(socket, c.drop, c.dropBeforeBind);
    ASSERT_TRUE(listener.ready());

    if (c.found.empty()) {
        LinkEntryPoints link;
        int fd = link.openDev();
        EXPECT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(listener.Stop(), std::vector<int>{3});  // the presence hello "DEV"
        return;
    }
    const std::string refusal = "refusing the USB device at " + socket + ": " + c.found;
    ExpectRefused(refusal);
    // The update run says why there is no device, where it says "no device".
    testing::ScratchFolder keys;
    {
        std::ofstream out(keys / "keys.conf");
        out << FormatModelKeyFile(testing::MakeTestKeyTable());
    }
    testing::WriteBytes(keys / "qmzt.dll", {0});  // read only after the device answers
    auto update =
        testing::RunProgram("tarvo-cli", {"update", "--package", keys / "qmzt.dll"},
                            {{"KAVRIN_USB_SOCKET", socket}, {"TARVO_KEYS", keys / "keys.conf"}});
    EXPECT_EQ(update.exitCode, 3) << update.err;
    EXPECT_NE(update.err.find(refusal + "\n"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("USB没连接"), std::string::npos) << update.err;
    // Not one byte reached the other user's process.
    for (int carried : listener.Stop())
        EXPECT_EQ(carried, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, UsbTrust,
    ::testing::Values(ForeignCase{"TheirSocketAndProcess", true, true,
                                  "it belongs to user nobody (uid 65534), not to you"},
                      ForeignCase{"OurSocketFileTheirProcess", true, false,
                                  "the device there runs as user nobody (uid 65534), not as you"},
                      ForeignCase{"OursAltogether", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
    const char* name;
    // Makes the default socket folder wrong; returns false to skip the case.
    std::function<bool(const std::string& folder, const std::string& scratch)> spoil;
    std::string reason;  // after "the folder <folder> "
};

// The default socket lives in a private folder: the host and the device both
// refuse one that another user could reach or replace.
TEST(UsbTrustFolder, ADefaultFolderOthersCouldReachIsRefusedByHostAndDevice) {
    const FolderCase cases[] = {
        {"open to others",
         [](const std::string& folder, const std::string&) {
             return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0755) == 0;
         },
         "is open to other users (mode 0755); it must be 0700"},
        {"symbolic link",
         [](const std::string& folder, const std::string& scratch) {
             return ::mkdir((scratch + "/elsewhere").c_str(), 0700) == 0 &&
                    ::symlink((scratch + "/elsewhere").c_str(), folder.c_str()) == 0;
         },
         "is a symbolic link, not a private folder"},
        {"another user's",
         [](const std::string& folder, const std::string&) {
             return ::geteuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), ForeignListener::kOtherUser,
                            ForeignListener::kOtherUser) == 0;
         },
         "belongs to user nobody (uid 65534), not to you"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchFolder scratch;
        const std::string folder = scratch / ("kavrin-usb-" + std::to_string(::getuid()));
        const std::string socket = folder + "/usb.sock";
        if (!c.spoil(folder, scratch.path()))
            continue;  // giving a folder away needs root
        ScopedEnvironment env({{"XDG_RUNTIME_DIR", scratch.path()}, {"KAVRIN_USB_SOCKET", {}}});
        ExpectRefused("refusing the USB device at " + socket + ": the folder " + folder + " " +
                      c.reason);

        // The device's own default path; a key file it cannot load, so that it
        // could not run on even if it took the folder.
        auto device = testing::RunProgram(
            "edog-sim", {"--flash", scratch / "flash", "--keys", scratch / "missing.conf"});
        EXPECT_EQ(device.exitCode, 1);
        EXPECT_NE(device.err.find("refusing to serve at " + socket + ": the folder " + folder +
                                  " " + c.reason),
                  std::string::npos)
            << device.err;
        EXPECT_EQ(device.out.find("ready"), std::string::npos) << device.out;
    }
}

TEST(UsbTrustFolder, TheDeviceMakesThePrivateFolderAndTheHostFindsItThere) {
    testing::ScratchFolder scratch;
    const std::string folder = scratch / ("kavrin-usb-" + std::to_string(::getuid()));
    ScopedEnvironment env({{"XDG_RUNTIME_DIR", scratch.path()}, {"KAVRIN_USB_SOCKET", {}}});
    SimProcess sim({"--socket", folder + "/usb.sock"}, {{"XDG_RUNTIME_DIR", scratch.path()}});
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());

    LinkEntryPoints link;
    int fd = link.openDev();
    EXPECT_GE(fd, 0);
    ::close(fd);
    Host host(sim);
    ASSERT_EQ(host.Handshake(host.answerValue), Host::Outcome::kPassed);
    auto image = MakeImage(4096, kFlashSerial, PacketPadding::kPadToPackets);
    EXPECT_EQ(host.Send(image), 4096u);
    host.ClosePipe00();
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_NE(sim.FlashLog()[0].find("verdict=ok"), std::string::npos) << sim.FlashLog()[0];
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

TEST(UsbSocket, StopsCleanlyOnTermIntAndHup) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
        // No private binding folder or lock file is left beside the socket.
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(sim.socketPath()).parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".kavrin-usb-"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(sim.socketPath() + ".lock"));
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
