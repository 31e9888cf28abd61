// edog-sim's emulated USB device (--usb-emulation) driven by a libusb host
// (emulated_usb_client) through the emulation's preload: enumeration, one host
// at a time, the handshake with the test keys, a download byte for byte,
// hot-plug events, an unplug mid-transfer, and the form that runs a command.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "formats/download_header.h"
#include "platform/program_path.h"
#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_fixtures.h"

namespace tarvo {
namespace {

using testing::ChildProcess;
using testing::ProcessResult;
using testing::SimProcess;
using testing::SimTransport;

// An upper bound, not a pause: a wait ends as soon as its condition holds, and one that hangs
// fails after 15 s.
constexpr int kWaitMs = 15000;

std::string Client() {
    return ProgramFolder() + "/emulated_usb_client";
}

// Runs the client to its end with the environment of this simulator, so that it finds the devices
// of sim. The call blocks, so a client that has to hold or watch the device while the test goes on
// needs ChildProcess instead.
ProcessResult RunClient(const SimProcess& sim, const std::vector<std::string>& args) {
    return testing::RunProgram(Client(), args, sim.ClientEnvironment(), {kWaitMs});
}

// A final newline adds no empty entry, and empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Steps on by one character after a match, so overlapping matches count too: aa is found twice in
// aaa.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The name is fixed, so a second call with the same folder overwrites the first image.
std::string WriteImage(const testing::ScratchFolder& folder,
                       const std::vector<std::uint8_t>& image) {
    std::string path = folder / "image.bin";
    testing::WriteBytes(path, image);
    return path;
}

TEST(UsbEmulation, HostFindsEveryDeviceWithItsPathAndSerial) {
    SimProcess sim({"--usb-devices", "2"}, {}, SimTransport::kEmulatedUsb);
    // The path is kept in a local because it is needed after Stop, to check that the folder is
    // gone.
    const std::string folder = sim.emulationFolder();
    ASSERT_FALSE(folder.empty());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the testbed folder is private";

    ProcessResult listed = RunClient(sim, {"list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    std::vector<std::string> lines = Lines(listed.out);
    // Sorted because the test is about which devices are found, not the order in which the host
    // lists them.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"ffff:ed06 1-1 EDOG0001", "ffff:ed06 1-2 EDOG0002"}));

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the testbed folder is removed at the end";
}

TEST(UsbEmulation, HandshakeGoesAsTheDeviceIsTold) {
    struct Case {
        std::vector<std::string> simArgs;
        std::string line;
        int exitCode;
    };
    const Case cases[] = {
        {{}, "handshake passed", 0},
        {{"--wrong-key"}, "wrong key", 1},
        {{"--no-reply"}, "no reply", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new simulator for each case, as the fault is chosen by its start options. The line
        // claimed comes first in all three, so a wrong key or a missing reply shows in the
        // handshake and not in taking the interface.
        SimProcess sim(c.simArgs, {}, SimTransport::kEmulatedUsb);
        ProcessResult result = RunClient(sim, {"handshake", "1-1"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"claimed", c.line}));
    }
}

TEST(UsbEmulation, DownloadArrivesByteForByteAtTheDevicesPace) {
    testing::ScratchFolder folder;
    // The 20000 payload bytes are padded to 20032, the next multiple of 64 (313 * 64), which is
    // the count the client reports below.
    const std::vector<std::uint8_t> image = testing::PaddedUsbImage(20000, 11);
    // Paced, so the host's URBs wait for the device to take them.
    SimProcess sim({"--usb-rate", "400000"}, {}, SimTransport::kEmulatedUsb);
    ProcessResult result = RunClient(sim, {"download", "1-1", WriteImage(folder, image)});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("sent 20032 payload bytes"), std::string::npos) << result.out;

    ASSERT_TRUE(sim.WaitForFlashLog(1, kWaitMs));
    EXPECT_NE(sim.FlashLog()[0].find("verdict=ok"), std::string::npos) << sim.FlashLog()[0];
    EXPECT_EQ(testing::ReadBytes(sim.FlashFile(0)), testing::RecordedUsbImage(image));
}

TEST(UsbEmulation, UnplugMidTransferFailsTheHostsNextTransferWithNoDevice) {
    testing::ScratchFolder folder;
    SimProcess sim({"--detach-after", "4096"}, {}, SimTransport::kEmulatedUsb);
    // The image is far longer than 4096 bytes, so the unplug falls inside the transfer. Host and
    // device must both name 4096 as the point where it broke off.
    ProcessResult result =
        RunClient(sim, {"download", "1-1", WriteImage(folder, testing::PaddedUsbImage(65536, 11))});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("transfer failed after 4096 payload bytes: LIBUSB_ERROR_NO_DEVICE"),
              std::string::npos)
        << result.out << result.err;
    ASSERT_TRUE(sim.WaitForFlashLog(1, kWaitMs));
    EXPECT_NE(sim.FlashLog()[0].find("verdict=interrupted: device detached after 4096"),
              std::string::npos)
        << sim.FlashLog()[0];
    // Unplugged it stays, until plugged in again.
    EXPECT_EQ(RunClient(sim, {"list"}).out, "");
    sim.Command("attach");
    // Without this wait the handshake could come before the device is back.
    ASSERT_TRUE(sim.WaitForStderr("attached as emulated USB device 1-1", kWaitMs));
    ProcessResult again = RunClient(sim, {"handshake", "1-1"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
}

TEST(UsbEmulation, UnplugAndPlugReachHostsAsHotplugEvents) {
    SimProcess sim({}, {}, SimTransport::kEmulatedUsb);
    // The test waits after each step, so the watcher has reported one change before the next is
    // made. The watcher ends by itself after three events.
    ChildProcess watcher(Client(), {"watch", "3"}, sim.ClientEnvironment());
    ASSERT_TRUE(watcher.WaitForStdout("arrived 1-1", kWaitMs)) << watcher.Stderr();
    sim.Command("detach");
    ASSERT_TRUE(watcher.WaitForStdout("left 1-1", kWaitMs)) << watcher.Stdout();
    sim.Signal(SIGUSR1);  // attach
    // The first arrival is still in the collected output, so waiting for the text alone would
    // succeed at once; the test waits for its second occurrence.
    ASSERT_TRUE(
        watcher.WaitFor([&] { return Count(watcher.Stdout(), "arrived 1-1") == 2; }, kWaitMs))
        << watcher.Stdout();
    ProcessResult ended = watcher.Wait(kWaitMs);
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_EQ(Lines(ended.out),
              (std::vector<std::string>{"arrived 1-1", "left 1-1", "arrived 1-1"}));
}

TEST(UsbEmulation, SecondHostIsRefusedWhileOneHoldsTheDevice) {
    // The device must come free both when the holder releases it and when it dies. SIGKILL cannot
    // be caught, so there the client does no clean-up and the simulator has to notice the loss by
    // itself.
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "holder killed" : "holder lets go");
        SimProcess sim({}, {}, SimTransport::kEmulatedUsb);
        ChildProcess holder(Client(), {"hold", "1-1"}, sim.ClientEnvironment());
        ASSERT_TRUE(holder.WaitForStdout("claimed", kWaitMs)) << holder.Stderr();

        ProcessResult refused = RunClient(sim, {"claim", "1-1"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, "claim failed: LIBUSB_ERROR_BUSY\n");
        EXPECT_TRUE(sim.WaitForStderr("refused interface 0 of 1-1 to a second host", kWaitMs));

        if (killed) {
            holder.Signal(SIGKILL);
        } else {
            holder.Write("release\n");
            ASSERT_TRUE(holder.WaitForStdout("released", kWaitMs));
        }
        holder.Wait(kWaitMs);
        // The holder's exit does not mean that the simulator has noticed it yet. Without this wait
        // the next claim could still be refused as busy.
        ASSERT_TRUE(sim.WaitForStderr("the host let go of 1-1", kWaitMs)) << sim.Stderr();
        ProcessResult claimed = RunClient(sim, {"claim", "1-1"});
        EXPECT_EQ(claimed.exitCode, 0) << claimed.out << claimed.err;
    }
}

// The form that runs a command with the device attached.
class UsbEmulationCommand : public ::testing::Test {
  protected:
    // Puts the command after --, which ends edog-sim's own options, so that an option of the
    // command, such as -c for sh, is not read as the simulator's.
    std::vector<std::string> SimArgs(std::vector<std::string> command) const {
        std::vector<std::string> args = {"--usb-emulation",           "--usb-id",
                                         testing::kEmulatedTestUsbId, "--flash",
                                         folder_ / "flash",           "--"};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    testing::ScratchFolder folder_;
};

TEST_F(UsbEmulationCommand, EndsWithTheCommandAndItsExitCode) {
    struct Case {
        std::vector<std::string> command;
        int exitCode;
        std::string out;
    };
    // A command ended by a signal gives 128 plus the signal's number, as in a shell: 143 for
    // SIGTERM, which is 15. The output is compared in full, so a message of edog-sim on stdout
    // would fail the case.
    const Case cases[] = {
        {{Client(), "list"}, 0, "ffff:ed06 1-1 EDOG0001\n"},
        {{"sh", "-c", "exit 7"}, 7, ""},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {{"no-such-command-here"}, 1, ""},  // edog-sim's own failure: it cannot run it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        ProcessResult result = testing::RunProgram("edog-sim", SimArgs(c.command), {}, {kWaitMs});
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.out) << "stdout belongs to the command";
    }
}

TEST_F(UsbEmulationCommand, StoppingTheSimulatorStopsTheCommand) {
    ChildProcess sim("edog-sim", SimArgs({"sleep", "60"}));
    // Waits until the command runs, so the signal does not hit a simulator that is still starting.
    // sleep would last 60 s and the wait below at most 15 s, so an exit in time is due to the
    // signal.
    ASSERT_TRUE(sim.WaitForStderr("running sleep", kWaitMs)) << sim.Stderr();
    sim.Signal(SIGTERM);
    ProcessResult result = sim.Wait(kWaitMs);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
}

TEST_F(UsbEmulationCommand, OptionsThatDoNotGoTogetherAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--", "true"}, "a command after -- needs --usb-emulation"},
        {{"--usb-emulation", "--socket", folder_ / "usb.sock"}, "excludes"},
        {{"--usb-devices", "2"}, "requires --usb-emulation"},
        {{"--usb-id", "ffff:ed06"}, "requires --usb-emulation"},
        {{"--usb-emulation", "--usb-id", "ffff"}, "expected vendor:product ids in hex"},
        {{"--usb-emulation", "--usb-devices", "0"}, "not in range 1 to 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // The arguments go in without SimArgs, which would add --usb-emulation and so hide the
        // error in the cases that leave it out.
        ProcessResult result = testing::RunProgram("edog-sim", c.args, {}, {kWaitMs});
        // Exit code 2, as for any other usage error.
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace tarvo
