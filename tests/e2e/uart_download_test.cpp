// The UART download through CComm against edog-sim's serial line: what the
// simulated flash records, and how the faults of the loader and of the line
// end a transfer; and against a loader played by the test on a noisy line.
// The protocol's fixed pauses are shortened here; the tarvo-cli test below
// keeps them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "formats/download_header.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "link/uart_packet.h"
#include "package/packer.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::SimProcess;
using testing::WriteBytes;

// Builds a whole image: the header block, then a seeded payload. The payload is sized from
// header.file_size and not from payloadBytes, so the image holds what its header declares even
// where the two differ. For kPortUart a payload of 1024 bytes gives 2048 bytes, one block of
// header and one of payload.
std::vector<std::uint8_t> Image(std::uint8_t port, std::size_t payloadBytes, std::uint32_t seed) {
    DownloadHeader header = FillDownloadHeader(payloadBytes, port, kFlashSerial, 0x1000);
    std::vector<std::uint8_t> image = MakeHeaderBlock(header);
    auto payload = PatternBytes(header.file_size, seed);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

// Collects what the queue reports for checks afterwards. The mutex is there because callbacks may
// run on another thread than the test, and the getters return copies, so no reference to a list
// outlives the lock. Nothing clears the lists: a second Send in one test would add to them.
class Recorder : public UartDownloadObserver {
  public:
    void OnStatusLine(const std::string& line, bool replaceLast) override {
        std::lock_guard lock(mutex_);
        // A replacing line takes the place of the one before it: {A, B} and then C gives {A, C}.
        // On an empty list there is nothing to drop and the line is just added.
        if (replaceLast && !lines_.empty())
            lines_.pop_back();
        lines_.push_back(line);
    }
    void OnProgress(unsigned) override {}
    void OnMessage(const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }
    void OnFinished(UartDownloadResult, const std::string& detail) override {
        std::lock_guard lock(mutex_);
        details_.push_back(detail);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> details() const {
        std::lock_guard lock(mutex_);
        return details_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> messages_;
    std::vector<std::string> details_;
};

// Shortens four values; the rest, startPolls among them, keep their defaults. answerTimeoutMs
// stays well above the pauses, which leaves a busy machine time to answer.
UartDownloadTiming ShortPauses() {
    UartDownloadTiming timing;
    timing.afterStartMs = 10;
    timing.firstPacketMs = 20;
    timing.beforeQuitMs = 20;
    timing.answerTimeoutMs = 500;
    return timing;
}

class UartDownloadSim : public ::testing::Test {
  protected:
    // Connects to the simulator's line and sends images one after the other.
    std::vector<UartDownloadResult> Send(SimProcess& sim,
                                         const std::vector<std::vector<std::uint8_t>>& images,
                                         UartDownloadTiming timing = ShortPauses()) {
        return Send(sim.serialDevice(), images, timing);
    }
    // Queues the images in order and returns their results once the queue is idle. The function
    // returns a value, so gtest's ASSERT macros cannot be used in it: a port that fails to open is
    // reported by EXPECT and the queue still runs.
    std::vector<UartDownloadResult> Send(const std::string& device,
                                         const std::vector<std::vector<std::uint8_t>>& images,
                                         UartDownloadTiming timing = ShortPauses()) {
        // Declared before the queue that refers to it, so it is destroyed after the queue.
        CComm port;
        port.SetPortParams(1, 115200, 8, kOneStopBit, kNoParity);
        port.SetDevicePath(device);
        EXPECT_TRUE(port.Open()) << port.lastError();
        UartDownloadQueue downloads(port, recorder_, timing);
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string path = folder_ / ("image" + std::to_string(i) + ".hdr");
            WriteBytes(path, images[i]);
            downloads.Start(path);
            std::filesystem::remove(path);  // the download holds the opened image
        }
        downloads.WaitUntilIdle();
        return downloads.Results();
    }

    ScratchFolder folder_;
    Recorder recorder_;
};

TEST_F(UartDownloadSim, TwoDownloadsRunOneAfterTheOtherAndArriveByteForByte) {
    SimProcess sim({"--serial"});
    // 2048 bytes: the header block and one payload block; then 257 packets,
    // whose block numbers wrap (the loader refuses a wrong number).
    const std::vector<std::vector<std::uint8_t>> images = {Image(kPortUart, 1024, 1),
                                                           Image(kPortUart, 256 * 1024, 2)};
    // The second image is 256 * 1024 payload bytes plus the 1024-byte header block: 257 blocks,
    // numbered 0 to 255 and then 0 again in the packet's one number byte.
    EXPECT_EQ(Send(sim, images), (std::vector<UartDownloadResult>{UartDownloadResult::kCompleted,
                                                                  UartDownloadResult::kCompleted}));
    ASSERT_TRUE(sim.WaitForFlashLog(2)) << sim.Stderr();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(sim.FlashLog()[i].find("verdict=ok"), std::string::npos) << sim.FlashLog()[i];
        EXPECT_EQ(ReadBytes(sim.FlashFile(i)), images[i]);
    }
    // The space after the number matters: without it, blocks=2 would also match blocks=257.
    EXPECT_NE(sim.FlashLog()[0].find("blocks=2 "), std::string::npos) << sim.FlashLog()[0];
    EXPECT_NE(sim.FlashLog()[1].find("blocks=257 "), std::string::npos) << sim.FlashLog()[1];
    const auto lines = recorder_.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"File Size: 2048 bytes", "Code Download Start...",
                                        "Download Size... 2048 bytes", "Code Download End..."}));
    EXPECT_EQ(recorder_.messages(), (std::vector<std::string>(2, "File Transfer is completed!")));
}

TEST_F(UartDownloadSim, RefusedPacketsAreSentAgainUntilTaken) {
    // The image is four blocks, so with --nak-every 2 some packets are refused on the way.
    // Comparing the recorded file with the image shows that a repeated packet is neither lost nor
    // stored twice.
    SimProcess sim({"--serial", "--nak-every", "2"});
    const auto image = Image(kPortUart, 3 * 1024, 3);
    EXPECT_EQ(Send(sim, {image}),
              (std::vector<UartDownloadResult>{UartDownloadResult::kCompleted}));
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), image);
}

// A fault of the simulated loader and the result it must lead to. simArgs is the full list for
// SimProcess, so it has to hold --serial too.
struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    UartDownloadResult result;
};

// Names the case in test output.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class UartDownloadSimFault : public UartDownloadSim,
                             public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UartDownloadSimFault, EndsWithErrorInBoundedTime) {
    SimProcess sim(GetParam().simArgs);
    UartDownloadTiming timing = ShortPauses();
    // Caps the wait for the start request, so NeverAsks ends soon. The image has 9 blocks, more
    // than --stop-after 2 lets through, so StopsAnswering fails in the middle of the transfer.
    timing.startPolls = 300;
    EXPECT_EQ(Send(sim, {Image(kPortUart, 8 * 1024, 4)}, timing),
              (std::vector<UartDownloadResult>{GetParam().result}));
    EXPECT_EQ(recorder_.lines().back(), "Error...");
    EXPECT_TRUE(recorder_.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Loader, UartDownloadSimFault,
                         ::testing::Values(FaultCase{"NeverAsks",
                                                     {"--serial", "--never-send-c"},
                                                     UartDownloadResult::kNoStartRequest},
                                           FaultCase{"StopsAnswering",
                                                     {"--serial", "--stop-after", "2"},
                                                     UartDownloadResult::kNoAnswer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartDownloadSim, LineThatDisappearsEndsTheTransfer) {
    auto sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--serial", "--serial-rate", "20000"});
    // About 3 s of line time; the device goes away after a moment.
    std::thread unplug([&] {
        // Waits for the upgrade request first, so the 300 ms run from the start of the transfer.
        // At 20000 bytes a second the 61 blocks of 1024 bytes take about 3.1 s, so the stop falls
        // well inside it.
        sim->WaitForStderr("upgrade requested", 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim->Stop();
    });
    auto results = Send(*sim, {Image(kPortUart, 60 * 1024, 5)});
    // The thread uses the local sim, so it has to end before the test does; destroying a
    // std::thread that is still joinable would end the program.
    unplug.join();
    EXPECT_EQ(results, (std::vector<UartDownloadResult>{UartDownloadResult::kLinkLost}));
    EXPECT_EQ(recorder_.lines().back(), "Error...");
}

// The device's loader played by the test on a pseudo-terminal of its own, on
// a line that garbles answers: for the first noisyAnswers arrivals of block 1
// the loader's ACK goes out with noise around it (a stray ACK byte among
// it). It takes each block once (a block sent again is acknowledged again).
class NoisyLine {
  public:
    // Opens the master side of a pseudo-terminal; device() gives the path of the other side for
    // CComm. grantpt and unlockpt have to come before that path is opened. The thread starts last,
    // because Serve uses master_ at once, and a failure throws before there is a thread to join.
    explicit NoisyLine(unsigned noisyAnswers) : noisyAnswers_(noisyAnswers) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        device_ = name;
        loader_ = std::thread([this] { Serve(); });
    }
    // The order matters: Serve sees stop_ after a short poll and returns, and master_ is closed
    // after the join, so the thread cannot poll a descriptor that is closed or already reused.
    ~NoisyLine() {
        stop_ = true;
        loader_.join();
        ::close(master_);
    }

    const std::string& device() const { return device_; }
    std::vector<std::uint8_t> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    unsigned arrivalsOfBlock1() const {
        std::lock_guard lock(mutex_);
        return arrivalsOfBlock1_;
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

  private:
    // Writes the bytes in one call, and a short write fails the test. It takes no lock, so
    // OnPacket can call it while holding mutex_.
    void Reply(std::initializer_list<std::uint8_t> bytes) const {
        const std::vector<std::uint8_t> out(bytes);
        EXPECT_EQ(::write(master_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    }

    // Bounded: a test that goes wrong still ends.
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // These live outside the loop because reads keep no packet bounds: a command or a packet
        // may arrive in pieces.
        std::string command;
        std::vector<std::uint8_t> packet;
        bool started = false;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master_, POLLIN, 0};
            std::uint8_t buffer[2048];
            // Until the port opens its side, the master only reports a hang-up.
            const ssize_t n = ::poll(&entry, 1, 20) == 1 && (entry.revents & POLLIN)
                                  ? ::read(master_, buffer, sizeof buffer)
                                  : -1;
            if (n <= 0) {
                // poll returns at once on a hang-up, so without this sleep the loop would spin
                // until the port is opened.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t byte = buffer[i];
                // Before the upgrade command, bytes are gathered until the tail matches, so
                // anything ahead of the command does no harm. Between packets, EOT ends the
                // transfer, STX opens a packet and other bytes are dropped. Inside a packet a byte
                // is data, so a payload byte equal to EOT or STX is not taken for a control byte.
                if (!started) {
                    command.push_back(static_cast<char>(byte));
                    if (command.ends_with(kUartUpgradeCommand)) {
                        started = true;
                        Reply({kUartStartRequest});
                    }
                } else if (packet.empty() && byte == kUartEot) {
                    Reply({kUartAck});
                    std::lock_guard lock(mutex_);
                    ended_ = true;
                } else if (!packet.empty() || byte == kUartStx) {
                    packet.push_back(byte);
                    if (packet.size() == kUartPacketLength) {
                        OnPacket(packet);
                        packet.clear();
                    }
                }
            }
        }
    }

    // Checks a packet, stores its block if it is new, and answers. The caller must pass exactly
    // kUartPacketLength bytes, since the span is made without a check. A refused packet gets a NAK
    // and does not count as an arrival of block 1.
    void OnPacket(const std::vector<std::uint8_t>& packet) {
        const auto whole =
            std::span<const std::uint8_t, kUartPacketLength>(packet.data(), kUartPacketLength);
        const std::uint8_t block = packet[1];
        bool noisy = false;
        {
            std::lock_guard lock(mutex_);
            // The number of the next new block: no bytes stored gives 0, 1024 gives 1, and the
            // cast wraps 256 to 0. A packet may carry this number or the one before it. With
            // blocks 0 and 1 stored, 2 is expected; block 1 sent again passes, as 1 + 1 is 2,
            // while block 3 is refused.
            const std::uint8_t expected =
                static_cast<std::uint8_t>(received_.size() / kUartBlockSize);
            if (CheckUartPacket(whole) != UartPacketProblem::kNone ||
                (block != expected && block + 1 != expected)) {
                Reply({kUartNak});
                return;
            }
            // A repeat of the last block skips this and is still acknowledged below, so the sender
            // can go on after an answer it could not use.
            if (block == expected)
                received_.insert(received_.end(), packet.begin() + 3,
                                 packet.begin() + 3 + kUartBlockSize);
            // The count before this arrival is compared, then raised. With noisyAnswers_ at 3,
            // counts 0, 1 and 2 give noise and the fourth arrival gets a clean ACK.
            if (block == 1)
                noisy = arrivalsOfBlock1_++ < noisyAnswers_;
        }
        // The noisy answer holds ACK bytes, so a sender that accepted an ACK anywhere in it would
        // go on at once and leave the count at 1.
        if (noisy)
            Reply({0xA5, kUartAck, 0x3C, kUartAck});
        else
            Reply({kUartAck});
    }

    const unsigned noisyAnswers_;
    int master_ = -1;
    std::string device_;
    // Set by the destructor and read by the loader thread without mutex_, hence atomic.
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> received_;
    unsigned arrivalsOfBlock1_ = 0;
    bool ended_ = false;
    std::thread loader_;
};

// noisyAnswers sets up the line; the last three fields are what must come out, with detail as the
// full text given to OnFinished, empty on success.
struct NoisyLineCase {
    const char* name;
    unsigned noisyAnswers;
    UartDownloadResult result;
    unsigned arrivalsOfBlock1;
    const char* detail;
};

// Names the case in test output.
void PrintTo(const NoisyLineCase& c, std::ostream* os) {
    *os << c.name;
}

class UartDownloadNoisyLine : public UartDownloadSim,
                              public ::testing::WithParamInterface<NoisyLineCase> {};

TEST_P(UartDownloadNoisyLine, OnlyCleanAcknowledgementsCount) {
    const NoisyLineCase& c = GetParam();
    NoisyLine line(c.noisyAnswers);
    const auto image = Image(kPortUart, 2 * 1024, 10);
    EXPECT_EQ(Send(line.device(), {image}), (std::vector<UartDownloadResult>{c.result}));
    EXPECT_EQ(line.arrivalsOfBlock1(), c.arrivalsOfBlock1);
    EXPECT_EQ(recorder_.details(), (std::vector<std::string>{c.detail}));
    if (c.result == UartDownloadResult::kCompleted) {
        std::vector<std::uint8_t> received = line.received();
        // The line stores whole blocks, so received could run past the end of an image that does
        // not fill its last one, and is cut to length. The ASSERT keeps resize from filling up a
        // short result with zeros.
        ASSERT_GE(received.size(), image.size());
        received.resize(image.size());
        EXPECT_EQ(received, image);
        EXPECT_TRUE(line.ended());
        EXPECT_EQ(recorder_.messages(), (std::vector<std::string>{"File Transfer is completed!"}));
    } else {
        EXPECT_FALSE(line.ended());
        EXPECT_EQ(recorder_.lines().back(), "Error...");
        EXPECT_TRUE(recorder_.messages().empty());
    }
}

// Three noisy answers and a clean one make 4 arrivals and a finished transfer. With 1000 the noise
// outlasts the sender, which gives up at the tenth answer, so block 1 arrives 10 times.
INSTANTIATE_TEST_SUITE_P(
    Cases, UartDownloadNoisyLine,
    ::testing::Values(NoisyLineCase{"NoiseThatStops", 3, UartDownloadResult::kCompleted, 4, ""},
                      NoisyLineCase{"SustainedNoise", 1000, UartDownloadResult::kUncleanAnswers, 10,
                                    "block 1: 10 answers were not a clean ACK (line noise? check "
                                    "the baud rate and the cable)"}),
    [](const auto& info) { return std::string(info.param.name); });

// tarvo-cli update --serial with a package whose software image goes over
// the serial line and whose voice image goes over USB.
TEST(CliUpdateSerial, UsbAndSerialImagesBothReachTheDevice) {
    ScratchFolder folder;
    SimProcess sim({"--serial"});
    const auto voice = Image(kPortUsb, 2000, 6);
    const auto software = Image(kPortUart, 5000, 7);
    std::array<PackInput, 3> inputs = {PackInput{"edogvoice.hdr", folder / "edogvoice.hdr"},
                                       PackInput{"edogmap.hdr", folder / "edogmap.hdr"},
                                       PackInput{"edogsoftware.hdr", folder / "edogsoftware.hdr"}};
    WriteBytes(inputs[0].path, voice);
    // The package takes three images, but the command below asks for voice and software, so this
    // one is not sent and the flash log gets two entries.
    WriteBytes(inputs[1].path, Image(kPortUsb, 10, 8));
    WriteBytes(inputs[2].path, software);
    Key key, answer;
    ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
    ASSERT_TRUE(PackPackage(folder / "qmzt.dll", key, inputs));

    auto env = sim.ClientEnvironment();
    env["TARVO_SERIAL_PORTS"] = sim.serialDevice();
    auto ports = RunProgram("tarvo-cli", {"ports"}, env);
    // rfind at position 0 tests that the output starts with this text: the path from
    // TARVO_SERIAL_PORTS is listed as COM1, the name given to --serial below.
    EXPECT_EQ(ports.out.rfind("COM1 (" + sim.serialDevice() + ")\n", 0), 0u) << ports.out;

    auto result = RunProgram("tarvo-cli",
                             {"update", "--package", folder / "qmzt.dll", "--voice", "--software",
                              "--serial", "COM1", "--baud", "57600", "--json"},
                             env);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.out;
    ASSERT_TRUE(sim.WaitForFlashLog(2)) << sim.Stderr();
    EXPECT_NE(sim.FlashLog()[1].find("link=serial"), std::string::npos) << sim.FlashLog()[1];
    EXPECT_EQ(ReadBytes(sim.FlashFile(1)), software);

    std::vector<nlohmann::json> events;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line));
    // True if some event has all the wanted keys with equal values. Further keys in the event are
    // ignored, so a new field does not break these checks.
    auto has = [&](const nlohmann::json& wanted) {
        return std::any_of(events.begin(), events.end(), [&](const nlohmann::json& event) {
            return std::all_of(wanted.items().begin(), wanted.items().end(), [&](const auto& item) {
                return event.contains(item.key()) && event[item.key()] == item.value();
            });
        });
    };
    EXPECT_TRUE(
        has({{"event", "status"}, {"stage", "software"}, {"text", "Code Download End..."}}));
    EXPECT_TRUE(has({{"event", "serial_result"}, {"stage", "software"}, {"outcome", "succeeded"}}));
    EXPECT_TRUE(has({{"event", "message"}, {"text", "File Transfer is completed!"}}));
    EXPECT_EQ(events.back()["event"], "summary");
}

// An empty port leaves out --serial. The word pty is replaced in the test, because the simulator's
// path is not known when the cases are built.
struct CliSerialFailure {
    const char* name;
    std::vector<std::string> simArgs;
    std::string port;  // "pty" for the simulator's line
    std::string stderrText;
};

// Names the case in test output.
void PrintTo(const CliSerialFailure& c, std::ostream* os) {
    *os << c.name;
}

class CliUpdateSerialFailure : public ::testing::TestWithParam<CliSerialFailure> {};

TEST_P(CliUpdateSerialFailure, ExitsWithTheSerialCode) {
    ScratchFolder folder;
    SimProcess sim(GetParam().simArgs);
    std::array<PackInput, 3> inputs = {PackInput{"edogvoice.hdr", folder / "v.hdr"},
                                       PackInput{"edogmap.hdr", folder / "m.hdr"},
                                       PackInput{"edogsoftware.hdr", folder / "s.hdr"}};
    for (const PackInput& input : inputs)
        WriteBytes(input.path, Image(kPortUart, 1024, 9));
    Key key, answer;
    ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
    ASSERT_TRUE(PackPackage(folder / "qmzt.dll", key, inputs));
    std::vector<std::string> args = {"update", "--package", folder / "qmzt.dll", "--software"};
    if (!GetParam().port.empty()) {
        args.push_back("--serial");
        args.push_back(GetParam().port == "pty" ? sim.serialDevice() : GetParam().port);
    }
    auto result = RunProgram("tarvo-cli", args, sim.ClientEnvironment());
    // The four causes share one exit code, so the text on stderr is what tells them apart.
    EXPECT_EQ(result.exitCode, 7) << result.err;
    EXPECT_NE(result.err.find(GetParam().stderrText), std::string::npos) << result.err;
}

// The first three cases fail before a serial line is in use, so their simulator runs without
// --serial.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUpdateSerialFailure,
    ::testing::Values(CliSerialFailure{"NoPortGiven", {}, "", "COMx disconnect!"},
                      CliSerialFailure{"PortMissing", {}, "/nonexistent/ttyUSB9", "Fail connect!"},
                      CliSerialFailure{
                          "UnknownComEntry", {}, "COM200", "there is no serial port COM200"},
                      CliSerialFailure{"DeviceNeverAsks",
                                       {"--serial", "--never-send-c"},
                                       "pty",
                                       "did not ask for the transfer"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo
