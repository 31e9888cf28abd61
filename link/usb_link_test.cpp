#include "link/usb_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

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
    ASSERT_EQ(link.DevicePeers().size(), 1u);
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
    EXPECT_FALSE(loaded->loaded());
    EXPECT_EQ(loaded->OpenFile(kUsbWritePipe), -1);
    EXPECT_TRUE(link.loaded());

    ::setenv("TARVO_TEST_USB_PRESENT", "0", 1);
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
        link->SelectDevice("");
        EXPECT_EQ(std::getenv("KAVRIN_USB_DEVICE"), nullptr);
    }
}

}  // namespace
}  // namespace tarvo
