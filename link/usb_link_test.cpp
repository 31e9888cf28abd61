/*
 * Checks how the link hands out descriptors and how it words its refusals. The binding runs
 * against a fake link, an unloaded link and a small test library whose answers follow an
 * environment variable. The texts need no device: helpers build the choice the library would
 * report, and DescribeOpenFailure and DescribeRefusal turn it into words. The last test follows an
 * errno from a failed open through UsbDownloadSession to the detail it reports.
 */
#include "link/usb_link.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "link/usb_download_session.h"
#include "tests/support/fake_usb_link.h"

namespace tarvo {
namespace {

using testing::FakeUsbLink;
using testing::PeerClosed;

TEST(UsbLink, PresenceClosesTheDeviceDescriptorAtOnce) {
    FakeUsbLink link;
    EXPECT_FALSE(IsUsbDevicePresent(link));
    link.present = true;
    EXPECT_TRUE(IsUsbDevicePresent(link));
    // One peer after two presence tests: the first, with no device, gave out no descriptor.
    ASSERT_EQ(link.DevicePeers().size(), 1u);
    // The far end sees the close only if IsUsbDevicePresent gave up its descriptor; one kept open
    // would leak at each poll.
    EXPECT_TRUE(PeerClosed(link.DevicePeers()[0]));
}

TEST(UsbLink, LibraryThatIsNotLoadedMeansNoDevice) {
    LibraryUsbLink link;
    EXPECT_FALSE(link.loaded());
    EXPECT_EQ(link.OpenDev(), -1);
    EXPECT_EQ(link.OpenFile(kUsbWritePipe), -1);
    EXPECT_FALSE(IsUsbDevicePresent(link));
}

TEST(UsbLink, LibraryThatCannotBeFoundIsAnError) {
    auto link = LibraryUsbLink::Load("libtarvo_no_such_link_library.so");
    ASSERT_FALSE(link);
    EXPECT_NE(link.error().message.find("libtarvo_no_such_link_library.so"), std::string::npos)
        << link.error().message;
}

TEST(UsbLink, LibraryEntryPointsAreFoundByName) {
    auto loaded = LibraryUsbLink::Load("libtarvo_usb_link_test_library.so");
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The link moves to its owner; what is left behind answers -1.
    LibraryUsbLink link = std::move(*loaded);
    // Reading the moved-from link is deliberate: it must not call into a library it has handed
    // over.
    EXPECT_FALSE(loaded->loaded());
    EXPECT_EQ(loaded->OpenFile(kUsbWritePipe), -1);
    EXPECT_TRUE(link.loaded());

    ::setenv("TARVO_TEST_USB_PRESENT", "0", 1);
    // The test library reads the variable on each open_dev call, so one loaded link can be seen
    // without and with a device.
    EXPECT_FALSE(IsUsbDevicePresent(link));
    ::setenv("TARVO_TEST_USB_PRESENT", "1", 1);
    EXPECT_TRUE(IsUsbDevicePresent(link));

    for (const char* pipe : {kUsbWritePipe, kUsbReadPipe}) {
        int fd = link.OpenFile(pipe);
        EXPECT_GE(fd, 0) << pipe;
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_EQ(link.OpenFile("PIPE02"), -1);

    // The variable still says 1 here, so the absent device below comes from the unload alone.
    link.Unload();
    EXPECT_FALSE(link.loaded());
    EXPECT_EQ(link.OpenFile(kUsbWritePipe), -1);
    EXPECT_FALSE(IsUsbDevicePresent(link));
    ::unsetenv("TARVO_TEST_USB_PRESENT");
}

// The library reads KAVRIN_USB_DEVICE on each call: selecting sets it, an
// empty path clears it; a link without its library selects all the same.
TEST(UsbLink, SelectDeviceNamesTheDeviceOfTheLibrarysNextCalls) {
    auto loaded = LibraryUsbLink::Load("libtarvo_usb_link_test_library.so");
    ASSERT_TRUE(loaded) << loaded.error().message;
    LibraryUsbLink unloaded;
    for (LibraryUsbLink* link : {&*loaded, &unloaded}) {
        link->SelectDevice("1-2");
        const char* chosen = std::getenv("KAVRIN_USB_DEVICE");
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen, "1-2");
        // The pointer from getenv isn't used past this point, because changing the environment may
        // invalidate it.
        link->SelectDevice("");
        EXPECT_EQ(std::getenv("KAVRIN_USB_DEVICE"), nullptr);
    }
}

ReachableDevice Usb(const std::string& path, bool canOpen = true) {
    ReachableDevice device;
    device.kind = DeviceKind::kUsb;
    device.path = path;
    device.id = UsbId{0xffff, 0xed06};
    device.canOpen = canOpen;
    return device;
}

ReachableDevice Simulator(const std::string& problem = {}) {
    ReachableDevice device;
    device.kind = DeviceKind::kSimulator;
    device.path = "/tmp/sim/usb.sock";
    // A simulator with a problem text counts as one that can't be opened, so the two fields agree
    // in the cases.
    device.canOpen = problem.empty();
    device.problem = problem;
    return device;
}

// What the library would choose now: the device, or no device for a reason.
DeviceChoice Chosen(const ReachableDevice& device) {
    DeviceChoice choice;
    choice.device = device;
    choice.usable = {device};
    return choice;
}

// The last argument is the device the settings ask for. It decides between two texts for ENODEV:
// with 1-9 named, the message about the missing device is repeated; with none, the device is said
// to be gone.
DeviceChoice NotChosen(int error, const std::string& message, const std::string& named = {}) {
    DeviceChoice choice;
    choice.error = error;
    choice.message = message;
    choice.settings.device = named;
    return choice;
}

// The errno dates from the failed open while the choice is made afterwards, so the two may
// disagree and both count. ENOTUNIQ with several devices still there repeats their list; with just
// 1-1 usable now, the text turns to the past tense. An errno without a wording of its own, such as
// EIO, ends in the system's error string.
TEST(UsbLinkTexts, FailedOpenIsExplainedFromItsErrnoAndTheDevicesNow) {
    const std::string several =
        "several devices are attached (1-1, 1-2): choose one with --device PATH";
    const std::string missing = "no device 1-9 is attached (attached: 1-1)";
    struct Case {
        int savedErrno;
        DeviceChoice now;
        std::string expected;  // empty: nothing to add
    };
    const Case cases[] = {
        {0, Chosen(Usb("1-3")), ""},
        {EACCES, Chosen(Usb("1-3", false)),
         "no permission to open the USB device 1-3 (ffff:ed06): install the udev rule "
         "(docs/usb.md)"},
        {EACCES,
         Chosen(Simulator("refusing the USB device at /tmp/sim/usb.sock: it belongs to "
                          "user mallory (uid 1001), not to you")),
         "refusing the USB device at /tmp/sim/usb.sock: it belongs to user mallory (uid 1001), "
         "not to you"},
        {EBUSY, Chosen(Usb("1-3")),
         "the USB device 1-3 is busy: another program has its interface"},
        {EBUSY, Chosen(Simulator()),
         "the simulated device at /tmp/sim/usb.sock is busy: another program holds it"},
        {ENODEV, NotChosen(ENODEV, "no device is attached"), "the USB device is gone (unplugged)"},
        {ENODEV, Chosen(Usb("1-3")), "the USB device 1-3 is gone (unplugged)"},
        {ECONNREFUSED, NotChosen(ENODEV, "no device is attached"),
         "the USB device is gone (unplugged)"},
        {ENODEV, NotChosen(ENODEV, missing, "1-9"), missing},
        {ENOTUNIQ, NotChosen(ENOTUNIQ, several), several},
        {ENOTUNIQ, Chosen(Usb("1-1")),
         "several devices were attached: choose one with --device PATH"},
        {EINVAL, NotChosen(EINVAL, "USB settings a.conf: line 2: bad"),
         "USB settings a.conf: line 2: bad"},
        {EINVAL, Chosen(Usb("1-3")),
         "the USB device 1-3 (ffff:ed06) has no interface 0 with the bulk endpoints 0x01 and "
         "0x81: check KAVRIN_USB_INTERFACE and KAVRIN_USB_ENDPOINTS (docs/usb.md)"},
        {EIO, Chosen(Usb("1-3")),
         "the USB device 1-3 (ffff:ed06) cannot be opened: Input/output error"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Status why = DescribeOpenFailure(c.savedErrno, c.now);
        // An Ok status becomes an empty string for the comparison, and error() is read only on
        // failure.
        EXPECT_EQ(why ? std::string() : why.error().message, c.expected) << "case " << i;
    }
}

// A presence test brings no errno, so the text rests on the choice alone. No device and several
// devices both give Ok here, whereas DescribeOpenFailure has words for them. A device that can't
// be opened, a named one that is absent and settings that are not valid are explained.
TEST(UsbLinkTexts, AbsentDeviceIsExplainedOnlyWhenSomethingIsRefused) {
    const std::string missing = "no device 1-9 is attached (attached: 1-1)";
    struct Case {
        DeviceChoice now;
        std::string expected;
    };
    const Case cases[] = {
        {NotChosen(ENODEV, "no device is attached"), ""},
        {Chosen(Usb("1-3")), ""},
        {Chosen(Simulator()), ""},
        {NotChosen(ENOTUNIQ, "several devices are attached (1-1, 1-2): choose one"), ""},
        {Chosen(Usb("1-3", false)),
         "no permission to open the USB device 1-3 (ffff:ed06): install the udev rule "
         "(docs/usb.md)"},
        {Chosen(Simulator("refusing the USB device at /tmp/sim/usb.sock: it is a FIFO")),
         "refusing the USB device at /tmp/sim/usb.sock: it is a FIFO"},
        {NotChosen(ENODEV, missing, "1-9"), missing},
        {NotChosen(EINVAL, "environment: KAVRIN_USB_ID=1a2b is not valid"),
         "environment: KAVRIN_USB_ID=1a2b is not valid"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Status why = DescribeRefusal(cases[i].now);
        EXPECT_EQ(why ? std::string() : why.error().message, cases[i].expected) << "case " << i;
    }
}

TEST(UsbLinkTexts, SessionShowsWhyTheLinkRefusedThePipe) {
    // A link that refuses the write pipe because two devices are attached.
    class SeveralDevicesLink : public UsbLink {
      public:
        int OpenDev() override { return -1; }
        int OpenFile(const char*) override {
            // The call returns only -1, so errno carries the reason; it has to be saved before
            // another call overwrites it.
            errno = ENOTUNIQ;
            return -1;
        }
        void Unload() override {}
        Status DescribeOpenFailure(int savedErrno) override {
            // The member of the same name hides the free function, so the call needs its
            // namespace.
            return tarvo::DescribeOpenFailure(savedErrno,
                                              NotChosen(ENOTUNIQ,
                                                        "several devices are attached (1-1, 1-2): "
                                                        "choose one with --device PATH"));
        }
    };
    SeveralDevicesLink link;
    UsbDownloadSession session(link);
    EXPECT_EQ(session.Initialise("unused.img", UsbSessionKeys{}), UsbInitResult::kNoDevice);
    EXPECT_EQ(session.detail(),
              "several devices are attached (1-1, 1-2): choose one with --device PATH");
}

}  // namespace
}  // namespace tarvo
