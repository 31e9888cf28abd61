// tarvo-cli update against edog-sim: what the device receives, the texts the
// user sees, the exit codes and the JSON events.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "formats/download_header.h"
#include "package/packer.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_fixtures.h"

namespace tarvo {
namespace {

using testing::BusyPid;
using testing::PatternBytes;
using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::SimProcess;
using testing::SimTransport;
using testing::WriteBytes;

// Builds a complete image: the header block, then patterned payload. The payload length is read
// back from the header's file_size, not taken from the argument, because the header may ask for
// more bytes than requested: 30000 becomes 30016 in a test below. Using the argument would give an
// image shorter than its own header says.
std::vector<std::uint8_t> DownloadImage(std::uint8_t port, std::uint8_t flash, std::size_t payload,
                                        std::uint32_t seed) {
    auto bytes = MakeHeaderBlock(FillDownloadHeader(payload, port, flash, 0));
    auto data = PatternBytes(FillDownloadHeader(payload, port, flash, 0).file_size, seed);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Shorthand for an image whose header names the USB port, the route most of these tests use.
std::vector<std::uint8_t> UsbImage(std::uint8_t flash, std::size_t payload, std::uint32_t seed) {
    return DownloadImage(kPortUsb, flash, payload, seed);
}

// Shared setup: three default images, a package built from them, and a way to run tarvo-cli
// against a simulator. A test changes images_ or transport_ first and then calls Pack or Sim,
// since both read those members at the moment they are called.
class CliUpdateTest : public ::testing::Test {
  protected:
    CliUpdateTest() {
        // The order is voice, map, software, matching the file names in Pack and the order in
        // which a full update sends them. The seeds differ, so an image that landed in the wrong
        // place would not compare equal.
        images_ = {UsbImage(kFlashSerial, 3000, 1), UsbImage(kFlashNand, 4096, 2),
                   UsbImage(kFlashEFlash, 1024, 3)};
    }

    // Writes the current images_ to the scratch folder, packs them with the given model's key and
    // returns the package path. Images replaced after this call do not reach the package. Any
    // model other than the default 10 yields the package the AnotherModel case needs.
    std::string Pack(int model = 10) {
        std::array<PackInput, 3> inputs;
        const char* names[] = {"edogvoice.hdr", "edogmap.hdr", "edogsoftware.hdr"};
        for (int i = 0; i < 3; ++i) {
            inputs[i] = {names[i], folder_ / names[i]};
            WriteBytes(inputs[i].path, images_[i]);
        }
        Key key, answer;
        // ModelKeysOf fills both values, but packing needs only the key.
        ModelKeysOf(testing::MakeTestKeyTable(), model, key, answer);
        // An EXPECT, because googletest's ASSERT macros can only be used in functions that return
        // void. A failed pack is therefore recorded and the test carries on.
        EXPECT_TRUE(PackPackage(folder_ / "qmzt.dll", key, inputs));
        return folder_ / "qmzt.dll";
    }

    // Runs tarvo-cli to its end and returns its exit code and both outputs. Because the call
    // blocks, tests that act during an update run it on a thread of their own.
    testing::ProcessResult Update(const SimProcess& sim, std::vector<std::string> args,
                                  const std::map<std::string, std::string>& extraEnv = {}) {
        // The fixed part goes in front, so the caller passes only the options that follow the
        // package path.
        args.insert(args.begin(), {"update", "--package", folder_ / "qmzt.dll"});
        auto env = sim.ClientEnvironment();
        env["TARVO_KEYS"] = sim.keyFile();
        // A map's insert keeps existing entries, so extraEnv can add variables but cannot replace
        // TARVO_KEYS or one that the simulator supplied.
        env.insert(extraEnv.begin(), extraEnv.end());
        return RunProgram("tarvo-cli", args, env);
    }

    // edog-sim on this test's transport.
    SimProcess Sim(std::vector<std::string> args = {}) const {
        return SimProcess(args, {}, transport_);
    }

    // The path tarvo-cli gives the device, and its backend's name.
    std::string DevicePath(const SimProcess& sim) const {
        // With a socket the path differs for each simulator, so it has to be asked for; the
        // emulated bus names its first device 1-1.
        return transport_ == SimTransport::kSocket ? sim.socketPath() : "1-1";
    }
    std::string Backend() const {
        return transport_ == SimTransport::kSocket ? "simulator" : "usb";
    }

    ScratchFolder folder_;
    std::array<std::vector<std::uint8_t>, 3> images_;
    // The socket is the default for plain TEST_F cases; the parameterized fixtures overwrite it in
    // their constructors, which run after this initializer.
    SimTransport transport_ = SimTransport::kSocket;
};

// Becomes part of the test names, so it may hold only letters, digits and underscores.
std::string TransportName(SimTransport transport) {
    return transport == SimTransport::kSocket ? "Socket" : "EmulatedUsb";
}

const auto kTransports = ::testing::Values(SimTransport::kSocket, SimTransport::kEmulatedUsb);

// The cases that reach the device run on both transports: libKavrinUSB's
// socket, and an emulated USB device through its libusb backend.
class CliUpdateOn : public CliUpdateTest, public ::testing::WithParamInterface<SimTransport> {
  protected:
    // The base class is already constructed here, so this replaces its default before the test
    // body calls Sim.
    CliUpdateOn() { transport_ = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Transports, CliUpdateOn, kTransports,
                         [](const auto& info) { return TransportName(info.param); });

TEST_P(CliUpdateOn, AllThreeImagesReachTheDeviceByteForByte) {
    SimProcess sim = Sim();
    Pack();
    auto result = Update(sim, {});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The device may finish its log after tarvo-cli has exited, so the test waits for three
    // entries. It must stop here if they do not come, because the loop indexes the log.
    ASSERT_TRUE(sim.WaitForFlashLog(3, 15000));
    for (int i = 0; i < 3; ++i) {
        // An image file has a 1024-byte header block, of which the device is sent only 20 bytes. A
        // file of 1024 + 4000 bytes is thus recorded as 4020 bytes.
        auto received = ReadBytes(sim.FlashFile(i));
        // The device records the 20 header bytes it was sent and the payload.
        ASSERT_EQ(received.size(), 20 + images_[i].size() - 1024) << i;
        EXPECT_TRUE(std::equal(received.begin(), received.begin() + 20, images_[i].begin()));
        // std::equal takes the length from the received bytes alone and would read past the image
        // if that were longer, so the size check has to come first and end the test.
        EXPECT_TRUE(std::equal(received.begin() + 20, received.end(), images_[i].begin() + 1024));
        EXPECT_NE(sim.FlashLog()[i].find("verdict=ok"), std::string::npos) << sim.FlashLog()[i];
    }
    // Matching the three lines as one string also checks their order and that nothing is printed
    // between them.
    EXPECT_NE(result.out.find("语音文件更新成功!\n数据库文件更新成功!\n软件更新成功!\n"),
              std::string::npos)
        << result.out;
}

// One way for an update to fail: how the simulator is started, which model's key packs the
// package, and what tarvo-cli must then return and print.
struct FailureCase {
    std::string name;
    std::vector<std::string> simArgs;
    int packModel;
    // In these cases 3 means no device is attached, 4 that the package is for another model, 5
    // that the handshake failed or went unanswered, and 6 that the transfer broke off.
    int exitCode;
    std::string stderrText;
    std::string stdoutText;

    // googletest finds this by argument-dependent lookup and prints the case's name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class CliUpdateFailure
    : public CliUpdateTest,
      public ::testing::WithParamInterface<std::tuple<FailureCase, SimTransport>> {
  protected:
    CliUpdateFailure() { transport_ = std::get<1>(GetParam()); }
};

TEST_P(CliUpdateFailure, SaysWhatWentWrongAndExitsWithItsCode) {
    const FailureCase& c = std::get<0>(GetParam());
    // 1 << 20 is 1048576 payload bytes, far above the 100000 given to --detach-after, so in that
    // case the device vanishes while the payload is still being sent. The image must be replaced
    // before Pack.
    images_[0] = UsbImage(kFlashSerial, 1 << 20, 4);
    SimProcess sim = Sim(c.simArgs);
    Pack(c.packModel);
    // Only the voice stage is requested, so the exit code and texts come from that one stage.
    auto result = Update(sim, {"--voice"});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
    // The expected texts are searched for as parts of the output, so other lines around them do
    // not fail the test.
    EXPECT_NE(result.err.find(c.stderrText), std::string::npos) << c.name << "\n" << result.err;
    EXPECT_NE(result.out.find(c.stdoutText), std::string::npos) << c.name << "\n" << result.out;
}

// Combine pairs every case with every transport: five cases on two transports give ten tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUpdateFailure,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"WrongKey", {"--wrong-key"}, 10, 5, "电子狗设备错误！", "语音文件错误!"},
            // The device never answers the handshake: the host gives up after its reply wait.
            FailureCase{"NoReply", {"--no-reply"}, 10, 5, "电子狗设备错误！", "语音文件错误!"},
            FailureCase{"Detached", {"--start-detached"}, 10, 3, "USB没连接", ""},
            FailureCase{"AnotherModel", {}, 4, 4, "", "语音文件更新失败!"},
            FailureCase{"UnpluggedDuringThePayload",
                        {"--detach-after", "100000"},
                        10,
                        6,
                        "the transfer ended",
                        "语音文件错误!"}),
        kTransports),
    [](const auto& info) {
        // Yields names such as WrongKey_Socket. The transport has to be in the name, because
        // googletest requires unique names and each case occurs twice.
        return std::get<0>(info.param).name + "_" + TransportName(std::get<1>(info.param));
    });

// A voice image cut after its header block, whose header promises 30016
// payload bytes, is never sent: the stage ends damaged with the reason, as a
// package that does not match, and the device receives nothing.
TEST_F(CliUpdateTest, ImageShorterThanItsHeaderSaysIsNotSent) {
    // Built from the header block alone, without DownloadImage, so there are no payload bytes at
    // all. The requested 30000 becomes 30016 in the header, which is the number the messages
    // quote.
    images_[0] = MakeHeaderBlock(FillDownloadHeader(30000, kPortUsb, kFlashSerial, 0));
    SimProcess sim;
    Pack();
    auto result = Update(sim, {"--voice"});
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_NE(result.err.find("voice: edogvoice.hdr is damaged: it holds 0 payload bytes, its "
                              "header says 30016"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("语音文件格式不符合要求，请重新下载。\nn"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("语音文件更新失败!"), std::string::npos) << result.out;
    // No success text may appear anywhere in the output, not even beside the failure line.
    EXPECT_EQ(result.out.find("成功"), std::string::npos) << result.out;

    // The same package and simulator serve for a second run, which must report the same failure as
    // JSON events.
    auto json = Update(sim, {"--voice", "--json"});
    EXPECT_EQ(json.exitCode, 4) << json.err;
    // Without this flag the loop would pass when no stage_result event was printed at all.
    bool reported = false;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        // parse throws on a line that is not JSON, so stray plain text on standard output also
        // fails the test.
        const auto event = nlohmann::json::parse(line);
        if (event["event"] == "stage_result") {
            EXPECT_EQ(event["outcome"], "image_damaged");
            EXPECT_EQ(event["detail"],
                      "edogvoice.hdr is damaged: it holds 0 payload bytes, its header says 30016");
            reported = true;
        }
    }
    EXPECT_TRUE(reported) << json.out;
    EXPECT_TRUE(sim.FlashLog().empty());
    // The folder is checked as well as the log, so that an image stored without a log entry would
    // be noticed.
    for (const auto& entry : std::filesystem::directory_iterator(sim.flashFolder()))
        EXPECT_NE(entry.path().extension(), ".img") << entry.path();
}

// Without any device (no simulator at the socket, no emulated bus).
TEST_F(CliUpdateTest, NoSimulatorMeansNoDevice) {
    Pack();
    // Update needs a simulator to take its environment from, so this test calls the program
    // directly and points it at a socket path in its own folder where nothing listens.
    auto result = RunProgram("tarvo-cli", {"update", "--package", folder_ / "qmzt.dll"},
                             {{"KAVRIN_USB_SOCKET", folder_ / "nobody.sock"},
                              {"TARVO_KEYS", testing::ShippedModelKeyFile()}});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find("USB没连接"), std::string::npos) << result.err;
}

TEST_P(CliUpdateOn, DeviceGoneBeforeTheMapStageEndsTheRunWithoutSummary) {
    SimProcess sim = Sim();
    Pack();
    testing::ProcessResult result;
    // The update runs on its own thread so that the device can be detached midway. The thread
    // writes result, which may be read only after join.
    std::thread run([&] { result = Update(sim, {}); });
    // The outcome is kept and asserted after join: an ASSERT that returned from here would destroy
    // a joinable std::thread, which terminates the whole test program.
    const bool voiceArrived = sim.WaitForFlashLog(1, 10000);
    sim.Command("detach");  // during the pause before the map stage
    run.join();
    ASSERT_TRUE(voiceArrived);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find("USB disconnect!\n\nCheck USB!"), std::string::npos) << result.err;
    // The voice image did arrive, as the single log entry shows, yet its success text must be
    // absent because the run ends before the summary.
    EXPECT_EQ(result.out.find("更新成功!"), std::string::npos) << result.out;
    EXPECT_EQ(sim.FlashLog().size(), 1u);
}

TEST_P(CliUpdateOn, CheckShowsEachImageAndTouchesNoDevice) {
    SimProcess sim = Sim();
    Pack();
    // Voice is left out of the selection, so the word must not occur in the output below.
    auto result = Update(sim, {"--check", "--map", "--software"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The port and flash memory shown come from the header of the map image, which the fixture
    // built for USB and NAND.
    EXPECT_NE(result.out.find(
                  "map (edogmap.hdr) would go over USB:\n  -> port: USB\n  -> flash memory: NAND"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("voice"), std::string::npos);
    EXPECT_TRUE(sim.FlashLog().empty());
}

// --device names the device to update; one that is not attached ends the
// command before anything is unpacked or sent, and says what is attached.
TEST_P(CliUpdateOn, DeviceOptionChoosesTheDeviceOrSaysWhatIsAttached) {
    SimProcess sim = Sim();
    Pack();
    const std::string missing = "no device 9-9 is attached (attached: " + DevicePath(sim) +
                                "); tarvo-cli devices lists every device";
    // An update and a mere check must refuse an unknown device in the same way.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--device", "9-9"},
                                                                  {"--device", "9-9", "--check"}}) {
        auto result = Update(sim, args);
        EXPECT_EQ(result.exitCode, 3) << args.back();
        EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
        // This is the wording --check uses to describe an image, so its absence shows that the
        // command ended before reaching that point.
        EXPECT_EQ(result.out.find("would go over"), std::string::npos) << result.out;
    }
    auto json = Update(sim, {"--device", "9-9", "--json"});
    EXPECT_EQ(json.exitCode, 3);
    bool listed = false;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line);
        if (event["event"] == "devices") {
            // Indexing a const JSON array past its end is undefined behaviour, so a wrong size has
            // to end the test before element 0 is read.
            ASSERT_EQ(event["devices"].size(), 1u) << line;
            EXPECT_EQ(event["devices"][0]["path"], DevicePath(sim));
            EXPECT_EQ(event["devices"][0]["used"], false);
            listed = true;
        }
    }
    EXPECT_TRUE(listed) << json.out;
    EXPECT_TRUE(sim.FlashLog().empty());

    auto check = Update(sim, {"--check", "--voice"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    // On the emulated bus, for example, the line reads "an update would use 1-1 (usb)".
    EXPECT_NE(check.out.find("an update would use " + DevicePath(sim) + " (" + Backend() + ")\n"),
              std::string::npos)
        << check.out;

    auto chosen = Update(sim, {"--device", DevicePath(sim), "--voice"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    // The log was still empty after the refused runs and the check sends nothing, so entry 0
    // belongs to this update.
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_NE(sim.FlashLog()[0].find("verdict=ok"), std::string::npos) << sim.FlashLog()[0];
}

// Two emulated USB devices: an update never picks one by itself. Without
// --device it ends before sending anything (a usage error) and lists both;
// with it, the chosen one receives the images and the other nothing. (Only
// the emulated bus holds two devices of one kind.)
TEST_F(CliUpdateTest, TwoUsbDevicesNeedDeviceAndTheChosenOneGetsTheImages) {
    // This must come before Sim, which reads transport_ when it starts the simulator.
    transport_ = SimTransport::kEmulatedUsb;
    SimProcess sim = Sim({"--usb-devices", "2"});
    Pack();
    auto refused = Update(sim, {});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("2 devices are attached; choose one with --device PATH:\n  1-1  "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("\n  1-2  "), std::string::npos) << refused.err;
    // This is the message about unpacking the package; its absence shows that the refusal comes
    // before that step.
    EXPECT_EQ(refused.out.find("正在解压升级程序"), std::string::npos) << refused.out;
    EXPECT_TRUE(sim.FlashLog().empty());

    // The second device is chosen on purpose: a program that ignored the option and took the first
    // would be caught by the checks on the simulator's messages.
    auto chosen = Update(sim, {"--device", "1-2"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    ASSERT_TRUE(sim.WaitForFlashLog(3, 15000)) << sim.Stderr();
    for (int i = 0; i < 3; ++i) {
        const auto received = ReadBytes(sim.FlashFile(i));
        ASSERT_EQ(received.size(), 20 + images_[i].size() - 1024) << i;
        EXPECT_TRUE(std::equal(received.begin(), received.begin() + 20, images_[i].begin()));
        EXPECT_TRUE(std::equal(received.begin() + 20, received.end(), images_[i].begin() + 1024));
    }
    // The image comparison does not tell which device received the data, so the simulator's own
    // messages have to show that 1-2 was opened and 1-1 was not.
    EXPECT_NE(sim.Stderr().find("a host holds 1-2"), std::string::npos) << sim.Stderr();
    EXPECT_EQ(sim.Stderr().find("a host holds 1-1"), std::string::npos) << sim.Stderr();
}

TEST_P(CliUpdateOn, JsonGivesOneEventPerLine) {
    SimProcess sim = Sim();
    Pack();
    auto result = Update(sim, {"--voice", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> kinds;
    std::istringstream lines(result.out);
    std::string line;
    // Keeps the most recent event, so after the loop it holds the final line, which must be the
    // summary.
    nlohmann::json last;
    while (std::getline(lines, line)) {
        last = nlohmann::json::parse(line);  // every line is one JSON object
        kinds.push_back(last["event"]);
    }
    // Five is the least a successful stage can give: stage_start, header, progress, stage_result
    // and summary. Stopping here also protects the access to kinds[1].
    ASSERT_GE(kinds.size(), 5u);
    EXPECT_EQ(kinds.front(), "stage_start");
    EXPECT_EQ(kinds[1], "header");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "progress"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "stage_result"), kinds.end());
    EXPECT_EQ(last["event"], "summary");
    EXPECT_EQ(last["exit_code"], 0);
    // The JSON text ends in \r\n, while the plain output in the first test is matched with \n
    // alone.
    EXPECT_EQ(last["text"], "语音文件更新成功!\r\n");
}

// The command line of a running process, its arguments joined by spaces.
std::string CommandLineOf(pid_t pid) {
    // Linux separates the arguments in this file with NUL bytes. If the process is already gone
    // the file does not open and the result is empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    // With spaces in place of the NULs, several arguments can be searched for as one string, such
    // as "tarvo-cli update --package".
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Two updates of one device at once, over USB or over the serial line.
struct ConcurrentCase {
    std::string description;
    std::vector<std::string> simArgs;  // paced, so the first run is still sending
    bool serial;                       // the software image goes over the serial line
    std::string sending;               // the simulator's word that the first run sends

    friend void PrintTo(const ConcurrentCase& c, std::ostream* out) { *out << c.description; }
};

class CliUpdateConcurrent : public CliUpdateTest,
                            public ::testing::WithParamInterface<ConcurrentCase> {};

// The second run ends at once with exit code 8 and names the first, in text
// and in JSON; the first goes on undisturbed, and the device holds one good
// copy of each image.
TEST_P(CliUpdateConcurrent, TheSecondRunIsRefusedAndTheFirstSucceeds) {
    const ConcurrentCase& c = GetParam();
    // The sizes go with the simulator's paced rates: 400000 bytes at 100000 for USB, 30000 at
    // 10000 for serial. A smaller image or a faster rate could let the first run end before the
    // other two have been refused.
    if (c.serial)
        images_[2] = DownloadImage(kPortUart, kFlashSerial, 30000, 5);
    else
        images_[0] = UsbImage(kFlashSerial, 400000, 4);
    SimProcess sim(c.simArgs);
    Pack();
    // Both runs keep their locks in this test's own folder.
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", folder_.path()}};
    // Left empty for USB, so all three images are sent; the serial case sends only the software
    // image through the simulator's serial device.
    std::vector<std::string> args;
    if (c.serial)
        args = {"--software", "--serial", sim.serialDevice()};

    testing::ProcessResult first;
    // Atomic because this thread reads it while the first run's thread may be writing it.
    std::atomic<bool> firstEnded{false};
    std::thread run([&] {
        first = Update(sim, args, env);
        firstEnded = true;
    });
    // The second run may start only once the first is known to be sending; otherwise it could get
    // the device itself and the first would be refused. As above, the result is asserted only
    // after join.
    const bool sending = sim.WaitForStderr(c.sending, 15000);
    auto second = Update(sim, args, env);
    auto jsonArgs = args;
    jsonArgs.push_back("--json");
    auto third = Update(sim, jsonArgs, env);
    // Sampled after both refusals and before join. If it is false, the first run had ended too
    // early and the test did not show what happens during a transfer.
    const bool firstStillRunning = !firstEnded;
    const pid_t pid = BusyPid(second.err);
    // The pid named is the first run's, read while it still runs.
    const std::string owner = pid > 0 ? CommandLineOf(pid) : std::string();
    run.join();
    ASSERT_TRUE(sending) << sim.Stderr();

    EXPECT_EQ(second.exitCode, 8) << c.description << "\n" << second.err;
    ASSERT_GT(pid, 0) << c.description << "\n" << second.err;
    EXPECT_TRUE(firstStillRunning) << c.description;
    // The / binds tighter than the +, so the scratch folder's package path is formed first. That
    // path ties the pid to this test's run and not to some other tarvo-cli process.
    EXPECT_NE(owner.find("tarvo-cli update --package " + folder_ / "qmzt.dll"), std::string::npos)
        << c.description << ": pid " << pid << " is " << owner;
    EXPECT_EQ(second.out.find("正在解压升级程序"), std::string::npos) << second.out;

    EXPECT_EQ(third.exitCode, 8) << c.description << "\n" << third.err;
    std::istringstream lines(third.out);
    std::vector<nlohmann::json> events;
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line));
    // Exactly two events: a refused run gives the warning and the summary but starts no stage.
    ASSERT_EQ(events.size(), 2u) << third.out;
    EXPECT_EQ(events[0]["event"], "message");
    EXPECT_EQ(events[0]["kind"], "warning");
    EXPECT_EQ(events[0]["text"],
              "device is busy: another update is running (pid " + std::to_string(pid) + ")");
    EXPECT_EQ(events[1]["event"], "summary");
    EXPECT_EQ(events[1]["exit_code"], 8);

    EXPECT_EQ(first.exitCode, 0) << c.description << "\n" << first.err;
    const std::size_t images = c.serial ? 1 : 3;
    ASSERT_TRUE(sim.WaitForFlashLog(images));
    const auto log = sim.FlashLog();
    // The exact count shows that neither refused run added an image of its own.
    ASSERT_EQ(log.size(), images) << sim.Stderr();
    for (std::size_t i = 0; i < images; ++i) {
        EXPECT_NE(log[i].find("verdict=ok"), std::string::npos) << log[i];
        // In the serial case the software image is number 2 in the fixture but the only one
        // received, so it is compared with flash file 0.
        const auto& sent = c.serial ? images_[2] : images_[i];
        const auto received = ReadBytes(sim.FlashFile(i));
        // Over the serial line the device stores the whole file, including the full header block,
        // so the bytes are compared directly.
        if (c.serial) {
            EXPECT_EQ(received, sent) << c.description;
            continue;
        }
        // Over USB the device records the 20 header bytes it was sent and the payload.
        ASSERT_EQ(received.size(), 20 + sent.size() - 1024) << i;
        EXPECT_TRUE(std::equal(received.begin(), received.begin() + 20, sent.begin())) << i;
        EXPECT_TRUE(std::equal(received.begin() + 20, received.end(), sent.begin() + 1024)) << i;
    }
}

// The descriptions serve as test names too, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUpdateConcurrent,
    ::testing::Values(ConcurrentCase{"usb", {"--usb-rate", "100000"}, false, "download started"},
                      ConcurrentCase{"serial",
                                     {"--serial", "--serial-rate", "10000"},
                                     true,
                                     "asking for the transfer"}),
    [](const auto& info) { return info.param.description; });

}  // namespace
}  // namespace tarvo
