// The COM port and baud rate lists and the rule that reads a port number
// from a list entry.
#include "update/com_ports.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tarvo {
namespace {

// Makes one port per number with a device name to match: 10 becomes port 10 at /dev/ttyX10.
std::vector<SerialPortEntry> Ports(std::initializer_list<unsigned> numbers) {
    std::vector<SerialPortEntry> ports;
    for (unsigned n : numbers)
        ports.push_back({n, "/dev/ttyX" + std::to_string(n)});
    return ports;
}

TEST(ComPortLists, PortsSortAsTextAndTheFirstEntryGivesThePort) {
    SortedList portList, baudList;
    ComSettings settings;
    EXPECT_EQ(FillPortLists(portList, baudList, settings, Ports({1, 2, 10})), 1);
    // The order is that of text, not of numbers: "COM1 " precedes "COM10" because a space sorts
    // before '0', and "COM10" precedes "COM2" because '1' sorts before '2'.
    EXPECT_EQ(portList.entries,
              (std::vector<std::string>{"COM1 (/dev/ttyX1)", "COM10 (/dev/ttyX10)",
                                        "COM2 (/dev/ttyX2)"}));
    EXPECT_EQ(portList.selection, 0);
    // The port is parsed from the selected entry, "COM1 (/dev/ttyX1)", and not taken from the port
    // list's order.
    EXPECT_EQ(settings.m_Port, 1);
    EXPECT_EQ(settings.m_Speed, 115200);
    EXPECT_EQ(baudList.entries, (std::vector<std::string>{"115200", "57600"}));
    EXPECT_EQ(baudList.SelectedText(), "115200");
}

TEST(ComPortLists, NoPortsLeaveBothParametersAtZero) {
    SortedList portList, baudList;
    ComSettings settings;
    EXPECT_EQ(FillPortLists(portList, baudList, settings, {}), 0);
    EXPECT_TRUE(portList.entries.empty());
    // The baud rates are added before the check for ports, so the list is filled even when there
    // is nothing to connect to.
    EXPECT_EQ(baudList.entries.size(), 2u);
    EXPECT_EQ(settings.m_Port, 0);
    EXPECT_EQ(settings.m_Speed, 0);
}

// An entry as the list shows it and the port number that must be read from it.
struct EntryCase {
    const char* text;
    int port;
};

// Names the case in test output.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.text;
}

class PortNumberRule : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PortNumberRule, DropsThreeCharactersAndReadsTheNumber) {
    EXPECT_EQ(PortNumberOfEntry(GetParam().text), GetParam().port);
}

// "CO" is shorter than the prefix, "COM" ends with it and "COMx" has no digit after it; all three
// give 0. In "COM255 (/dev/pts/3)" reading stops at the space, so the 3 in the device name does
// not count.
INSTANTIATE_TEST_SUITE_P(Entries, PortNumberRule,
                         ::testing::Values(EntryCase{"COM10 (/dev/ttyUSB0)", 10},
                                           EntryCase{"COM1", 1}, EntryCase{"CO", 0},
                                           EntryCase{"COM", 0}, EntryCase{"COMx", 0},
                                           EntryCase{"COM255 (/dev/pts/3)", 255}));

TEST(ComPortLists, BaudEntryIsReadAsANumber) {
    EXPECT_EQ(SpeedOfEntry("57600"), 57600);
    // Text without digits gives 0 and is not an error.
    EXPECT_EQ(SpeedOfEntry(""), 0);
}

struct ChoiceCase {
    const char* choice;
    const char* device;  // nullptr: an error naming the port
};

// Names the case in test output.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.choice;
}

class PortChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PortChoice, NamesADevice) {
    // Port 7 is left out of this list on purpose for the error case: "COM7" is a well-formed
    // choice that matches no port.
    auto device = ResolveSerialPort(GetParam().choice, Ports({1, 2, 10}));
    if (GetParam().device) {
        ASSERT_TRUE(device) << device.error().message;
        EXPECT_EQ(*device, GetParam().device);
    } else {
        // The error has to repeat the port asked for, so that the user can see which choice
        // failed.
        ASSERT_FALSE(device);
        EXPECT_NE(device.error().message.find("COM7"), std::string::npos);
    }
}

// "com2" shows that letter case does not matter, and "COM1 (/dev/ttyX1)" that a whole list entry
// is accepted. "/dev/ttyACM0" is not among the ports and still comes back unchanged, because a
// path is not looked up.
INSTANTIATE_TEST_SUITE_P(Choices, PortChoice,
                         ::testing::Values(ChoiceCase{"COM10", "/dev/ttyX10"},
                                           ChoiceCase{"com2", "/dev/ttyX2"},
                                           ChoiceCase{"COM1 (/dev/ttyX1)", "/dev/ttyX1"},
                                           ChoiceCase{"/dev/ttyACM0", "/dev/ttyACM0"},
                                           ChoiceCase{"COM7", nullptr}));

}  // namespace
}  // namespace tarvo
