#include "usblink/usb_device_list.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"
#include "tests/support/scratch_folder.h"
#include "usblink/usb_wire.h"

namespace tarvo {
namespace {

ReachableDevice Usb(const std::string& path) {
    ReachableDevice device;
    device.kind = DeviceKind::kUsb;
    device.path = path;
    device.id = UsbId{0xffff, 0xed06};
    return device;
}

ReachableDevice Simulator() {
    ReachableDevice device;
    device.kind = DeviceKind::kSimulator;
    device.path = "/run/user/1000/kavrin-usb-1000/usb.sock";
    return device;
}

std::string Paths(const std::vector<ReachableDevice>& devices) {
    std::string text;
    for (const auto& device : devices)
        text += (text.empty() ? "" : " ") + device.path;
    return text;
}

TEST(UsableDevices, BackendKindsAndChoice) {
    const std::string sim = Simulator().path;
    struct Case {
        UsbBackend backend;
        std::vector<ReachableDevice> all;
        const char* device;    // KAVRIN_USB_DEVICE
        const char* expected;  // the usable paths, or the start of the error
        bool error;
    };
    const Case cases[] = {
        // Without a forced backend, USB devices go first and the simulator
        // is the fallback.
        {UsbBackend::kAuto, {}, "", "", false},
        {UsbBackend::kAuto, {Simulator()}, "", sim.c_str(), false},
        {UsbBackend::kAuto, {Usb("1-3"), Simulator()}, "", "1-3", false},
        {UsbBackend::kAuto, {Usb("1-1"), Usb("1-2"), Simulator()}, "", "1-1 1-2", false},
        // A forced backend gives its own kind only.
        {UsbBackend::kLibusb, {Simulator()}, "", "", false},
        {UsbBackend::kLibusb, {Usb("1-3"), Simulator()}, "", "1-3", false},
        {UsbBackend::kSocket, {Usb("1-3"), Simulator()}, "", sim.c_str(), false},
        {UsbBackend::kSocket, {Usb("1-3")}, "", "", false},
        // KAVRIN_USB_DEVICE narrows the list to one device of the usable kind.
        {UsbBackend::kAuto, {Usb("1-1"), Usb("1-2")}, "1-2", "1-2", false},
        {UsbBackend::kAuto,
         {Usb("1-1"), Usb("1-2")},
         "1-3",
         "no device 1-3 is attached (attached: 1-1, 1-2)",
         true},
        {UsbBackend::kAuto, {}, "1-3", "no device 1-3 is attached (attached: none)", true},
        // Beside a USB device the simulator is no choice without its backend.
        {UsbBackend::kAuto, {Usb("1-1"), Simulator()}, sim.c_str(), "no device", true},
        {UsbBackend::kLibusb, {Usb("1-1"), Simulator()}, sim.c_str(), "no device", true},
        {UsbBackend::kSocket, {Usb("1-1"), Simulator()}, sim.c_str(), sim.c_str(), false},
        {UsbBackend::kSocket, {Usb("1-1"), Simulator()}, "1-1", "no device 1-1", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        UsbSettings settings;
        settings.backend = c.backend;
        settings.device = c.device;
        auto usable = UsableDevices(c.all, settings);
        ASSERT_EQ(!usable, c.error) << "case " << i;
        if (c.error)
            EXPECT_EQ(usable.error().message.rfind(c.expected, 0), 0u)
                << "case " << i << ": " << usable.error().message;
        else
            EXPECT_EQ(Paths(*usable), c.expected) << "case " << i;
    }
}

// A socket that the test listens on, standing where the simulator's would.
class ListeningSocket {
  public:
    explicit ListeningSocket(const std::string& path)
        : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ =
            ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_.get(), 4) == 0;
    }
    bool bound() const { return bound_; }

  private:
    UniqueFd fd_;
    bool bound_ = false;
};

TEST(ListReachableDevices, SimulatorIsListedOnlyWhileSomethingListens) {
    testing::ScratchFolder folder;
    const std::string path = folder / "usb.sock";
    ::setenv(kUsbSocketVariable, path.c_str(), 1);
    UsbSettings settings;  // no USB id configured: the bus is not looked at

    EXPECT_TRUE(ListReachableDevices(settings).empty());
    {
        ListeningSocket socket(path);
        ASSERT_TRUE(socket.bound());
        auto devices = ListReachableDevices(settings);
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].kind, DeviceKind::kSimulator);
        EXPECT_EQ(devices[0].path, path);
        EXPECT_TRUE(devices[0].canOpen) << devices[0].problem;
        EXPECT_STREQ(DeviceKindName(devices[0].kind), "simulator");
    }
    // The socket file stays behind, but nothing answers there.
    EXPECT_TRUE(ListReachableDevices(settings).empty());
    ::unsetenv(kUsbSocketVariable);
}

}  // namespace
}  // namespace tarvo
