// libKavrinUSB's libusb backend end to end: a host of the link library
// (kavrin_usb_client) against edog-sim's emulated USB device, through the
// emulation's preload. Presence, a download byte for byte through the
// handshake, an unplug in the middle, one process at a time, several devices.
// The refusal texts are the binding's, as the front ends show them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

constexpr int kWaitMs = 15000;

std::string Client() {
    return ProgramFolder() + "/kavrin_usb_client";
}

ProcessResult RunClient(const SimProcess& sim, const std::vector<std::string>& args,
                        std::map<std::string, std::string> extraEnv = {}) {
    auto env = sim.ClientEnvironment();
    for (const auto& [name, value] : extraEnv)
        env[name] = value;
    return testing::RunProgram(Client(), args, env, {kWaitMs});
}

TEST(LibusbBackend, PresenceFollowsPlugAndUnplug) {
    SimProcess sim({}, {}, SimTransport::kEmulatedUsb);
    EXPECT_EQ(RunClient(sim, {"presence"}).out, "present\n");
    sim.Command("detach");
    ASSERT_TRUE(sim.WaitForStderr("detached 1-1", kWaitMs));
    EXPECT_EQ(RunClient(sim, {"presence"}).out, "absent\n");
    sim.Command("attach");
    ASSERT_TRUE(sim.WaitForStderr("attached as emulated USB device 1-1", kWaitMs));
    EXPECT_EQ(RunClient(sim, {"presence"}).out, "present\n");
}

TEST(LibusbBackend, DownloadArrivesByteForByteEvenWhenTheHostExitsAtOnce) {
    // The device takes the payload slowly, so the last writes are still in the
    // library when the client closes its pipe and exits.
    SimProcess sim({"--usb-rate", "400000"}, {}, SimTransport::kEmulatedUsb);
    testing::ScratchFolder scratch;
    const auto image = testing::PaddedUsbImage(100032, 7);
    testing::WriteBytes(scratch / "image.hdr", image);

    ProcessResult result = RunClient(sim, {"download", scratch / "image.hdr"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "sent 100032 of 100032\n");
    ASSERT_TRUE(sim.WaitForFlashLog(1, kWaitMs)) << sim.Stderr();
    EXPECT_NE(sim.FlashLog()[0].find("verdict=ok"), std::string::npos) << sim.FlashLog()[0];
    EXPECT_EQ(testing::ReadBytes(sim.FlashFile(0)), testing::RecordedUsbImage(image));
}

TEST(LibusbBackend, UnplugInTheMiddleFailsTheWritesAndNothingHangs) {
    SimProcess sim({"--detach-after", "30000"}, {}, SimTransport::kEmulatedUsb);
    testing::ScratchFolder scratch;
    testing::WriteBytes(scratch / "image.hdr", testing::PaddedUsbImage(200000, 7));

    ProcessResult result = RunClient(sim, {"download", scratch / "image.hdr"});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.out.rfind("transfer failed after ", 0), 0u) << result.out;
    ASSERT_TRUE(sim.WaitForFlashLog(1, kWaitMs)) << sim.Stderr();
    EXPECT_NE(sim.FlashLog()[0].find("interrupted"), std::string::npos) << sim.FlashLog()[0];
    // Gone means gone, in the binding's words.
    EXPECT_EQ(RunClient(sim, {"open"}).out,
              "refused: ENODEV: the USB device is gone (unplugged)\n");
}

TEST(LibusbBackend, OneProcessAtATimeAndTheDeviceIsFreeAgainWhenItsPipesClose) {
    SimProcess sim({}, {}, SimTransport::kEmulatedUsb);
    ChildProcess holder(Client(), {"hold"}, sim.ClientEnvironment());
    ASSERT_TRUE(holder.WaitForStdout("holding\n", kWaitMs)) << holder.Stdout() << holder.Stderr();

    EXPECT_EQ(RunClient(sim, {"open"}).out,
              "refused: EBUSY: the USB device 1-1 is busy: another program has its interface\n");
    // Presence does not claim: the holder's download is not disturbed.
    EXPECT_EQ(RunClient(sim, {"presence"}).out, "present\n");

    holder.Write("done\n");
    EXPECT_EQ(holder.Wait(kWaitMs).exitCode, 0);
    EXPECT_EQ(RunClient(sim, {"open"}).out, "opened\n");
}

TEST(LibusbBackend, SeveralDevicesNeedAChoice) {
    SimProcess sim({"--usb-devices", "2"}, {}, SimTransport::kEmulatedUsb);
    // Present all the same: the choice is asked for when the pipes open.
    EXPECT_EQ(RunClient(sim, {"presence"}).out, "present\n");
    EXPECT_EQ(RunClient(sim, {"open"}).out,
              "refused: ENOTUNIQ: several devices are attached (1-1, 1-2): choose one with "
              "--device PATH\n");
    EXPECT_EQ(RunClient(sim, {"open"}, {{"KAVRIN_USB_DEVICE", "1-3"}}).out,
              "refused: ENODEV: no device 1-3 is attached (attached: 1-1, 1-2)\n");

    testing::ScratchFolder scratch;
    const auto image = testing::PaddedUsbImage(5056, 7);
    testing::WriteBytes(scratch / "image.hdr", image);
    ProcessResult result =
        RunClient(sim, {"download", scratch / "image.hdr"}, {{"KAVRIN_USB_DEVICE", "1-2"}});
    EXPECT_EQ(result.out, "sent 5056 of 5056\n") << result.err;
    ASSERT_TRUE(sim.WaitForFlashLog(1, kWaitMs)) << sim.Stderr();
    EXPECT_EQ(testing::ReadBytes(sim.FlashFile(0)), testing::RecordedUsbImage(image));
    EXPECT_NE(sim.Stderr().find("a host holds 1-2"), std::string::npos) << sim.Stderr();
    EXPECT_EQ(sim.Stderr().find("a host holds 1-1"), std::string::npos) << sim.Stderr();
}

}  // namespace
}  // namespace tarvo
