/*
 * Checks presence and pipe opening through three kinds of link: a fake whose far ends the test can
 * inspect, a library object with nothing loaded, and a shared library loaded at run time. The last
 * test also unloads its library and expects later opens to fail.
 */
#include "update/usb_link.h"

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
    // Two calls but one peer: the call made while the fake was absent must not have produced a
    // descriptor.
    ASSERT_EQ(link.DevicePeers().size(), 1u);
    EXPECT_TRUE(PeerClosed(link.DevicePeers()[0]));
}

TEST(UsbLink, LibraryThatIsNotLoadedMeansNoDevice) {
    DynamicLibrary none;
    LibraryUsbLink link(none);
    EXPECT_EQ(link.OpenDev(), -1);
    EXPECT_EQ(link.OpenFile(kHostToDevicePipe), -1);
    EXPECT_FALSE(IsUsbDevicePresent(link));
}

TEST(UsbLink, LibraryEntryPointsAreFoundByName) {
    auto library = DynamicLibrary::Load("libtarvo_usb_link_test_library.so");
    ASSERT_TRUE(library) << library.error().message;
    LibraryUsbLink link(*library);

    ::setenv("TARVO_TEST_USB_PRESENT", "0", 1);
    // One link has to give both answers in turn, so presence cannot be remembered from an earlier
    // call.
    EXPECT_FALSE(IsUsbDevicePresent(link));
    ::setenv("TARVO_TEST_USB_PRESENT", "1", 1);
    EXPECT_TRUE(IsUsbDevicePresent(link));
    ::unsetenv("TARVO_TEST_USB_PRESENT");

    for (const char* pipe : {kHostToDevicePipe, kDeviceToHostPipe}) {
        int fd = link.OpenFile(pipe);
        EXPECT_GE(fd, 0) << pipe;
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_EQ(link.OpenFile("PIPE02"), -1);

    link.Unload();
    // Unloading through the link shows in the caller's object, so the two share one library state.
    EXPECT_FALSE(library->loaded());
    EXPECT_EQ(link.OpenFile(kHostToDevicePipe), -1);
}

}  // namespace
}  // namespace tarvo
