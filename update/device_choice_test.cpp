/*
 * Checks the device choice and its texts on made-up device lists, so no hardware or running
 * simulator is needed. Devices builds a list, ChooseUpdateDevice judges it under given settings,
 * and the tests compare the state, the rows, the table and the messages that follow from it.
 * Tables of cases cover the choice rule, the table layout and the hint for an empty result. The
 * tests whose texts depend on the environment set the variables themselves and unset them
 * afterwards, since the process shares them between tests.
 */
#include "update/device_choice.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <sstream>

namespace tarvo {
namespace {

// Far longer than a bus-port path, so it sets the width of the PATH column in the expected tables.
const char* kSimPath = "/run/user/1000/kavrin-usb-1000/usb.sock";

// Carries the placeholder id, which is why "ffff:ed06" appears in the expected texts.
ReachableDevice Usb(const char* path, const char* serial = "") {
    ReachableDevice device;
    device.kind = DeviceKind::kUsb;
    device.path = path;
    device.id = kPlaceholderUsbId;
    device.serial = serial;
    return device;
}

// Leaves id and serial at their defaults; the table shows both as "-".
ReachableDevice Simulator() {
    ReachableDevice device;
    device.kind = DeviceKind::kSimulator;
    device.path = kSimPath;
    return device;
}

// A made-up list: usbCount USB devices 1-1, 1-2, ... and the simulator when sim is set.
std::vector<ReachableDevice> Devices(int usbCount, bool sim) {
    // There are three paths, so usbCount must not exceed 3.
    static const char* const kPaths[] = {"1-1", "1-2", "1-3"};
    std::vector<ReachableDevice> devices;
    for (int i = 0; i < usbCount; ++i)
        devices.push_back(Usb(kPaths[i]));
    if (sim)
        devices.push_back(Simulator());
    return devices;
}

// Reduces devices to their paths, which are unique within a made-up list, so that a case can state
// its expected result as plain strings.
std::vector<std::string> Paths(const std::vector<ReachableDevice>& devices) {
    std::vector<std::string> paths;
    for (const auto& device : devices)
        paths.push_back(device.path);
    return paths;
}

// One list and one pair of settings with the state and the usable paths they must give. An empty
// device means that none was chosen.
struct ChoiceCase {
    const char* name;
    int usbCount;
    bool sim;
    UsbBackend backend;
    const char* device;  // --device / KAVRIN_USB_DEVICE
    UpdateDeviceState state;
    std::vector<std::string> usable;

    // Defined as a friend so that GoogleTest finds it by argument-dependent lookup and prints the
    // name instead of the raw bytes.
    friend void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }
};

class UpdateDeviceChoiceRule : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(UpdateDeviceChoiceRule, UsesTheOnlyDeviceAndAsksAmongSeveral) {
    const ChoiceCase& c = GetParam();
    UsbSettings settings;
    settings.backend = c.backend;
    settings.device = c.device;
    UpdateDeviceChoice choice = ChooseUpdateDevice(Devices(c.usbCount, c.sim), settings);
    EXPECT_EQ(choice.state, c.state);
    EXPECT_EQ(Paths(choice.usable), c.usable);
    // The full list must survive the choice, because the device table also shows what an update
    // would not use.
    EXPECT_EQ(choice.all.size(), static_cast<std::size_t>(c.usbCount + (c.sim ? 1 : 0)));
    if (c.state == UpdateDeviceState::kNoMatch) {
        // The message has to name the device that was asked for, and the note must pass it on
        // unchanged.
        EXPECT_NE(choice.noMatch.find(c.device), std::string::npos) << choice.noMatch;
        EXPECT_EQ(UpdateDeviceNote(choice), choice.noMatch);
    }
}

using S = UpdateDeviceState;
using B = UsbBackend;

// With the automatic backend the simulator counts only when no USB device is there. Beside one,
// even naming its path gives kNoMatch. A backend that rules out the whole list gives kNone
// instead, since no particular device was asked for.
INSTANTIATE_TEST_SUITE_P(
    Lists, UpdateDeviceChoiceRule,
    ::testing::Values(
        ChoiceCase{"Nothing", 0, false, B::kAuto, "", S::kNone, {}},
        ChoiceCase{"SimulatorAlone", 0, true, B::kAuto, "", S::kOne, {kSimPath}},
        ChoiceCase{"OneUsbBeforeTheSimulator", 1, true, B::kAuto, "", S::kOne, {"1-1"}},
        ChoiceCase{"TwoUsbNeedAChoice", 2, true, B::kAuto, "", S::kSeveral, {"1-1", "1-2"}},
        ChoiceCase{"DeviceChoosesOneOfTwo", 2, true, B::kAuto, "1-2", S::kOne, {"1-2"}},
        ChoiceCase{"DeviceMatchesNothing", 2, false, B::kAuto, "3-9", S::kNoMatch, {}},
        ChoiceCase{"SimulatorIsNoChoiceBesideUsb", 1, true, B::kAuto, kSimPath, S::kNoMatch, {}},
        ChoiceCase{"SocketBackendTakesTheSimulator", 2, true, B::kSocket, "", S::kOne, {kSimPath}},
        ChoiceCase{"SocketBackendWithoutSimulator", 2, false, B::kSocket, "", S::kNone, {}},
        ChoiceCase{"LibusbBackendIgnoresTheSimulator", 0, true, B::kLibusb, "", S::kNone, {}},
        ChoiceCase{"LibusbBackendWithTwo", 2, true, B::kLibusb, "", S::kSeveral, {"1-1", "1-2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateDeviceChoice, RowsMarkTheUsedDeviceAndEveryCandidate) {
    auto all = Devices(2, true);
    // The chosen device is also the one that cannot be opened: it must still be marked as used,
    // with its problem shown, and not be passed over for 1-1.
    all[1].serial = "EDOG0002";
    all[1].canOpen = false;
    all[1].problem = "no permission to open the device (install the udev rule)";
    UsbSettings settings;
    settings.device = "1-2";
    auto rows = DeviceRows(ChooseUpdateDevice(all, settings));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "1-1");
    EXPECT_EQ(rows[0].backend, "usb");
    EXPECT_EQ(rows[0].id, "ffff:ed06");
    // 1-1 stays a candidate although the choice of 1-2 has ruled it out for this update.
    EXPECT_TRUE(rows[0].candidate);
    EXPECT_FALSE(rows[0].used);
    EXPECT_EQ(rows[1].serial, "EDOG0002");
    EXPECT_FALSE(rows[1].canOpen);
    EXPECT_EQ(rows[1].problem, all[1].problem);
    EXPECT_TRUE(rows[1].used);
    EXPECT_EQ(rows[2].backend, "simulator");
    EXPECT_EQ(rows[2].id, "");
    // The USB devices keep the simulator from being a candidate under the default settings.
    EXPECT_FALSE(rows[2].candidate);
    EXPECT_FALSE(rows[2].used);
}

// Splits at newlines and yields no empty last line for a text that ends in one, so the line count
// equals the number of table rows with the heading.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The expected table, heading included, and the note that goes with it. The simulator is present
// in each case, so usbCount counts only the devices before it.
struct TableCase {
    const char* name;
    int usbCount;
    const char* device;
    std::vector<std::string> lines;
    const char* note;

    friend void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }
};

class DeviceTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(DeviceTable, AlignsItsColumnsAndSaysWhatAnUpdateWouldUse) {
    const TableCase& c = GetParam();
    auto all = Devices(c.usbCount, true);
    // Only the first device gets a serial number, so a filled SERIAL cell and an empty one can
    // meet in the same table.
    all[0].serial = "EDOG0001";
    UsbSettings settings;
    settings.device = c.device;
    UpdateDeviceChoice choice = ChooseUpdateDevice(all, settings);
    EXPECT_EQ(Lines(FormatDeviceTable(DeviceRows(choice))), c.lines);
    EXPECT_EQ(UpdateDeviceNote(choice), c.note);
}

// Each column is as wide as its longest cell, with two spaces between columns. The 39 characters
// of the socket path make BACKEND start after 41, and "EDOG0001" widens SERIAL from 6 to 8. Lines
// must match exactly, so a trailing space after the last cell would fail the case.
INSTANTIATE_TEST_SUITE_P(
    Choices, DeviceTable,
    ::testing::Values(
        TableCase{
            "OneUsb",
            1,
            "",
            {"PATH                                     BACKEND    ID         SERIAL    OPEN  USED",
             "1-1                                      usb        ffff:ed06  EDOG0001  yes   yes",
             "/run/user/1000/kavrin-usb-1000/usb.sock  simulator  -          -         yes   no"},
            "an update would use 1-1 (usb)"},
        TableCase{
            "TwoUsb",
            2,
            "",
            {"PATH                                     BACKEND    ID         SERIAL    OPEN  USED",
             "1-1                                      usb        ffff:ed06  EDOG0001  yes   "
             "choose",
             "1-2                                      usb        ffff:ed06  -         yes   "
             "choose",
             "/run/user/1000/kavrin-usb-1000/usb.sock  simulator  -          -         yes   no"},
            "2 devices could be updated: choose one with tarvo-cli update --device PATH"},
        TableCase{
            "TwoUsbOneChosen",
            2,
            "1-2",
            {"PATH                                     BACKEND    ID         SERIAL    OPEN  USED",
             "1-1                                      usb        ffff:ed06  EDOG0001  yes   no",
             "1-2                                      usb        ffff:ed06  -         yes   yes",
             "/run/user/1000/kavrin-usb-1000/usb.sock  simulator  -          -         yes   no"},
            "an update would use 1-2 (usb)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceTable, ProblemFollowsTheRowItBelongsTo) {
    auto all = Devices(0, true);
    all[0].canOpen = false;
    all[0].problem = "refusing the USB device at x: it belongs to user mallory (uid 1001)";
    auto lines = Lines(FormatDeviceTable(DeviceRows(ChooseUpdateDevice(all, {}))));
    ASSERT_EQ(lines.size(), 2u);
    // With no USB row the id and serial cells are both "-", so these columns shrink to their
    // headings: "-" is padded to 2 for ID and to 6 for SERIAL. "yes" is padded to the 4 of USED
    // because the problem follows it.
    EXPECT_EQ(lines[1],
              std::string(kSimPath) + "  simulator  -   -       no    yes   " + all[0].problem);
}

TEST(UpdateDeviceChoice, NoteSaysWhyNothingCanBeUsed) {
    UsbSettings settings;
    EXPECT_EQ(UpdateDeviceNote(ChooseUpdateDevice({}, settings)), "no device found");
    // From here on the list is not empty but the backend excludes what is in it, so the note must
    // name the setting and not claim that no device was found.
    settings.backend = UsbBackend::kLibusb;
    EXPECT_EQ(UpdateDeviceNote(ChooseUpdateDevice(Devices(0, true), settings)),
              "no device an update could use: KAVRIN_USB_BACKEND=libusb takes USB devices only");
    settings.backend = UsbBackend::kSocket;
    EXPECT_EQ(UpdateDeviceNote(ChooseUpdateDevice(Devices(1, false), settings)),
              "no device an update could use: KAVRIN_USB_BACKEND=socket takes the simulator only");
}

TEST(UpdateDeviceChoice, RefusalListsEveryCandidateAndSaysHowToChoose) {
    auto all = Devices(2, true);
    all[0].serial = "EDOG0001";
    // Default settings choose no device, so both USB devices remain usable. The simulator is in
    // the list too, but must not appear in the refusal.
    UpdateDeviceChoice choice = ChooseUpdateDevice(all, {});
    ASSERT_EQ(choice.state, UpdateDeviceState::kSeveral);
    EXPECT_EQ(SeveralDevicesText(choice),
              "2 devices are attached; choose one with --device PATH:\n"
              "  1-1  ffff:ed06  EDOG0001  usb\n"
              "  1-2  ffff:ed06  usb");
}

TEST(UpdateDeviceChoice, LabelNamesPathIdSerialKindAndProblem) {
    ReachableDevice usb = Usb("2-1.4", "A7");
    usb.canOpen = false;
    // The problem shows up in the label only because canOpen is false as well.
    usb.problem = "no permission";
    EXPECT_EQ(DeviceLabel(usb), "2-1.4  ffff:ed06  A7  usb  (no permission)");
    EXPECT_EQ(DeviceLabel(Simulator()), std::string(kSimPath) + "  simulator");
}

// The file field is what the settings report as loaded, and empty stands for no file found. Each
// expected part must occur somewhere in the hint.
struct HintCase {
    const char* name;
    std::vector<UsbId> ids;
    const char* file;
    std::vector<std::string> expected;

    friend void PrintTo(const HintCase& c, std::ostream* out) { *out << c.name; }
};

class NoDeviceHintText : public ::testing::TestWithParam<HintCase> {};

TEST_P(NoDeviceHintText, NamesTheIdsTheSettingsFileAndTheSocket) {
    const HintCase& c = GetParam();
    ::setenv("KAVRIN_USB_SOCKET", "/tmp/hint-test.sock", 1);
    UsbSettings settings;
    settings.ids = c.ids;
    settings.file = c.file;
    // The hint includes the socket path, which comes from the environment. The variable is
    // therefore fixed before this call and removed straight after it, ahead of any check.
    const std::string hint = NoDeviceHint(settings, "/opt/tarvo/kavrin-usb.conf");
    ::unsetenv("KAVRIN_USB_SOCKET");
    for (const std::string& part : c.expected)
        EXPECT_NE(hint.find(part), std::string::npos) << part << "\nin:\n" << hint;
    EXPECT_NE(hint.find("the simulator's socket: /tmp/hint-test.sock"), std::string::npos) << hint;
    EXPECT_NE(hint.find("docs/usb.md"), std::string::npos) << hint;
}

// The path in the hint comes from the second argument of NoDeviceHint, so it is shown even when
// the file was not found. The line break after it in the first case proves that no "not found"
// remark follows.
INSTANTIATE_TEST_SUITE_P(
    Settings, NoDeviceHintText,
    ::testing::Values(
        HintCase{"Placeholder",
                 {kPlaceholderUsbId},
                 "/opt/tarvo/kavrin-usb.conf",
                 {"KAVRIN_USB_ID: ffff:ed06 (ffff:ed06 is the shipped placeholder",
                  "settings file: /opt/tarvo/kavrin-usb.conf\n"}},
        HintCase{"TwoIdsNoFile",
                 {{0x1234, 0x0001}, {0x1234, 0x0002}},
                 "",
                 {"KAVRIN_USB_ID: 1234:0001,1234:0002\n",
                  "settings file: /opt/tarvo/kavrin-usb.conf (not found: the defaults apply)"}},
        HintCase{"NoId", {}, "", {"KAVRIN_USB_ID: not set, so no USB device is looked for"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The socket path is fixed first because it is the identity to fall back on when no device is
// chosen.
TEST(UpdateDeviceChoice, LockIdentityFollowsTheChosenDevice) {
    ::setenv("KAVRIN_USB_SOCKET", "/tmp/identity-test.sock", 1);
    // Unset and empty must both give the simulator's socket. A bus-port path gets the "usb:"
    // prefix, while another socket's path stays as it is.
    struct {
        const char* chosen;  // nullptr: unset
        const char* identity;
    } cases[] = {{nullptr, "/tmp/identity-test.sock"},
                 {"", "/tmp/identity-test.sock"},
                 {"1-2", "usb:1-2"},
                 {"/tmp/other.sock", "/tmp/other.sock"}};
    for (const auto& c : cases) {
        // The null case has to remove the variable, since one inherited from the caller's
        // environment would change the result.
        if (c.chosen)
            ::setenv("KAVRIN_USB_DEVICE", c.chosen, 1);
        else
            ::unsetenv("KAVRIN_USB_DEVICE");
        // EXPECT lets the loop go on after a mismatch, so the variables are still unset at the
        // end.
        EXPECT_EQ(ChosenUsbDeviceIdentity(), c.identity) << (c.chosen ? c.chosen : "unset");
    }
    ::unsetenv("KAVRIN_USB_DEVICE");
    ::unsetenv("KAVRIN_USB_SOCKET");
}

}  // namespace
}  // namespace tarvo
