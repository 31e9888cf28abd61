// The UART download through CComm against edog-sim's serial line: what the
// simulated flash records, and how the faults of the loader and of the line
// end a transfer. The protocol's fixed pauses are shortened here; the
// tarvo-cli test below keeps them.
#include <gtest/gtest.h>

#include <ostream>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "link/comm.h"
#include "link/download_header.h"
#include "link/uart_download.h"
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

std::vector<std::uint8_t> Image(std::uint8_t port, std::size_t payloadBytes, std::uint32_t seed) {
    DownloadHeader header = FillDownloadHeader(payloadBytes, port, kFlashSerial, 0x1000);
    std::vector<std::uint8_t> image = MakeHeaderBlock(header);
    auto payload = PatternBytes(header.file_size, seed);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

class Recorder : public UartDownloadObserver {
  public:
    void OnStatusLine(const std::string& line, bool replaceLast) override {
        std::lock_guard lock(mutex_);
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

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> messages_;
    std::vector<std::string> details_;
};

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
        CComm port;
        port.SetPortParams(1, 115200, 8, kOneStopBit, kNoParity);
        port.SetDevicePath(sim.serialDevice());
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
    EXPECT_EQ(Send(sim, images), (std::vector<UartDownloadResult>{UartDownloadResult::kCompleted,
                                                                  UartDownloadResult::kCompleted}));
    ASSERT_TRUE(sim.WaitForFlashLog(2)) << sim.Stderr();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(sim.FlashLog()[i].find("verdict=ok"), std::string::npos) << sim.FlashLog()[i];
        EXPECT_EQ(ReadBytes(sim.FlashFile(i)), images[i]);
    }
    EXPECT_NE(sim.FlashLog()[0].find("blocks=2 "), std::string::npos) << sim.FlashLog()[0];
    EXPECT_NE(sim.FlashLog()[1].find("blocks=257 "), std::string::npos) << sim.FlashLog()[1];
    const auto lines = recorder_.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"File Size: 2048 bytes", "Code Download Start...",
                                        "Download Size... 2048 bytes", "Code Download End..."}));
    EXPECT_EQ(recorder_.messages(), (std::vector<std::string>(2, "File Transfer is completed!")));
}

TEST_F(UartDownloadSim, RefusedPacketsAreSentAgainUntilTaken) {
    SimProcess sim({"--serial", "--nak-every", "2"});
    const auto image = Image(kPortUart, 3 * 1024, 3);
    EXPECT_EQ(Send(sim, {image}),
              (std::vector<UartDownloadResult>{UartDownloadResult::kCompleted}));
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), image);
}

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
        sim->WaitForStderr("upgrade requested", 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim->Stop();
    });
    auto results = Send(*sim, {Image(kPortUart, 60 * 1024, 5)});
    unplug.join();
    EXPECT_EQ(results, (std::vector<UartDownloadResult>{UartDownloadResult::kLinkLost}));
    EXPECT_EQ(recorder_.lines().back(), "Error...");
}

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
    WriteBytes(inputs[1].path, Image(kPortUsb, 10, 8));
    WriteBytes(inputs[2].path, software);
    Key key, answer;
    ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
    ASSERT_TRUE(PackPackage(folder / "qmzt.dll", key, inputs));

    auto env = sim.ClientEnvironment();
    env["TARVO_SERIAL_PORTS"] = sim.serialDevice();
    auto ports = RunProgram("tarvo-cli", {"ports"}, env);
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
    EXPECT_EQ(result.exitCode, 7) << result.err;
    EXPECT_NE(result.err.find(GetParam().stderrText), std::string::npos) << result.err;
}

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
