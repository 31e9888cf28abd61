/*
 * Checks the bus-port path text for single ports, hub chains, the largest byte values and the
 * empty port list.
 */
#include "usblink/usb_bus_devices.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(UsbBusDevices, BusPortPathsAreNamedAsSysfsNamesThem) {
    struct Case {
        std::uint8_t bus;
        std::vector<std::uint8_t> ports;
        const char* expected;
    };
    const Case cases[] = {
        {1, {3}, "1-3"},         {1, {3, 2}, "1-3.2"}, {12, {1, 4, 7, 2}, "12-1.4.7.2"},
        {255, {255}, "255-255"}, {2, {}, ""},  // a root hub has no port
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatBusPortPath(c.bus, c.ports), c.expected) << c.expected;
}

}  // namespace
}  // namespace tarvo
