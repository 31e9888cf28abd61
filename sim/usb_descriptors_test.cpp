/*
 * Checks the bytes an emulated USB device shows to a host: its descriptors, its answers to control
 * requests, and the text record that places it on a bus. The layout tests compare with literal
 * bytes, while the control request table reuses the descriptor builders and so leans on the first
 * test for their contents. One shared identity feeds them, and a test that needs other settings
 * changes its own copy.
 */
#include "sim/usb_descriptors.h"

#include <gtest/gtest.h>

namespace tarvo::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

EmulatedUsbIdentity Identity() {
    EmulatedUsbIdentity identity;
    identity.id = UsbId{0xFFFF, 0xED06};
    identity.serial = "EDOG0001";
    return identity;
}

std::array<std::uint8_t, 8> GetDescriptor(std::uint8_t type, std::uint8_t index,
                                          std::uint16_t length) {
    // The value field is little-endian, so the index goes before the type. The language 0x0409 and
    // the length are split the same way: 255 becomes 0xFF, 0x00.
    return {0x80,
            6,
            index,
            type,
            0x09,
            0x04,
            static_cast<std::uint8_t>(length & 0xFF),
            static_cast<std::uint8_t>(length >> 8)};
}

// Written out by hand from the USB 2.0 descriptor layouts: a vendor-class
// device ffff:ed06 with strings 1-3, one configuration holding interface 0
// with bulk OUT 0x01 and bulk IN 0x81 of 64-byte packets.
TEST(UsbDescriptors, MatchTheLayoutWrittenOutByHand) {
    EXPECT_EQ(DeviceDescriptor(Identity()),
              (Bytes{0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0x06, 0xED, 0x00,
                     0x01, 0x01, 0x02, 0x03, 0x01}));
    EXPECT_EQ(ConfigurationDescriptor(Identity()),
              (Bytes{0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04,
                     0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02,
                     0x40, 0x00, 0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00}));
}

TEST(UsbDescriptors, EndpointsAndInterfaceFollowTheSettings) {
    EmulatedUsbIdentity identity = Identity();
    identity.outEndpoint = 0x02;
    identity.inEndpoint = 0x83;
    identity.interfaceNumber = 1;
    Bytes configuration = ConfigurationDescriptor(identity);
    // The interface descriptor follows 9 configuration bytes, so its third byte is at 9 + 2 = 11.
    // The endpoint descriptors start at 18 and 25, with the address again in the third byte.
    EXPECT_EQ(configuration[11], 1);     // bInterfaceNumber
    EXPECT_EQ(configuration[20], 0x02);  // first endpoint
    EXPECT_EQ(configuration[27], 0x83);  // second endpoint
}

TEST(UsbDescriptors, ControlRequestsGetDescriptorsOrStall) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 8> setup;
        std::optional<Bytes> answer;
    };
    const Bytes serial = {18, 3, 'E', 0, 'D', 0, 'O', 0, 'G', 0, '0', 0, '0', 0, '0', 0, '1', 0};
    // The length only caps an answer: 8 cuts the device descriptor short, while 255 yields the 32
    // configuration bytes without padding. The vendor request also has number 6, but its type 0xC0
    // must make it stall.
    const Case cases[] = {
        {"device", GetDescriptor(1, 0, 18), DeviceDescriptor(Identity())},
        {"device, first 8 bytes", GetDescriptor(1, 0, 8),
         Bytes{0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40}},
        {"configuration", GetDescriptor(2, 0, 255), ConfigurationDescriptor(Identity())},
        {"languages", GetDescriptor(3, 0, 255), Bytes{4, 3, 0x09, 0x04}},
        {"serial number", GetDescriptor(3, 3, 255), serial},
        {"unknown string", GetDescriptor(3, 9, 255), std::nullopt},
        {"second configuration", GetDescriptor(2, 1, 255), std::nullopt},
        {"set address", {0x00, 5, 3, 0, 0, 0, 0, 0}, std::nullopt},
        {"vendor request", {0xC0, 6, 0, 1, 0, 0, 18, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerControlRequest(Identity(), c.setup), c.answer);
    }
    const std::optional<Bytes> product = AnswerControlRequest(Identity(), GetDescriptor(3, 2, 255));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->size(), 2 + 2 * std::string(kEmulatedProduct).size());
}

TEST(UsbDescriptors, RecordPlacesTheDeviceOnItsBusAndPort) {
    EmulatedUsbPlace place{1, 2, 3};
    EXPECT_EQ(UsbDeviceNode(place), "/dev/bus/usb/001/003");
    EXPECT_EQ(UsbPortPath(place), "1-2");
    std::string record = UsbDeviceRecord(Identity(), place);
    // A doubled backslash stands for a literal \n escape inside an attribute line; the real
    // newline after it ends the line. The descriptors line joins 18 device and 32 configuration
    // bytes in hex.
    for (const char* line :
         {"P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n", "N: bus/usb/001/003\n",
          "E: DEVNAME=/dev/bus/usb/001/003\n", "E: BUSNUM=001\n", "E: DEVNUM=003\n",
          "A: idVendor=ffff\\n\n", "A: idProduct=ed06\\n\n", "A: serial=EDOG0001\\n\n",
          "H: descriptors=12010002FF000040FFFF06ED000101020301"
          "09022000010100803209040000"
          "02FF00000007050102400000070581024000"
          "00\n"})
        EXPECT_NE(record.find(line), std::string::npos) << line;
    EXPECT_EQ(record.rfind("P: ", 0), 0u);
}

}  // namespace
}  // namespace tarvo::sim
