// tarvo-cli devices against edog-sim: the list in text and JSON, what it says
// when nothing is found, and the udev rule it prints for the settings in force.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace tarvo {
namespace {

using testing::RunProgram;
using testing::ScratchFolder;
using testing::SimProcess;

// The environment of a run: the test's own settings file, so neither the one
// beside the programs nor the machine's devices decide what is listed.
class CliDevicesTest : public ::testing::Test {
  protected:
    // Writes settings to the test's own file and returns an environment that names it. That path
    // replaces one passed in more, while a socket path in more is kept; without one, the program
    // gets a socket path where nothing listens.
    std::map<std::string, std::string> Env(const std::string& settings,
                                           std::map<std::string, std::string> more = {}) {
        const std::string path = folder_ / "kavrin-usb.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a program reads it.
        std::ofstream(path) << settings;
        more["KAVRIN_USB_CONFIG"] = path;
        if (!more.count("KAVRIN_USB_SOCKET"))
            more["KAVRIN_USB_SOCKET"] = folder_ / "nobody.sock";
        return more;
    }

    ScratchFolder folder_;
};

// An emulated USB device and a socket edog-sim at once: both are listed, the
// USB device first, and an update would use the USB device (a configured
// device is preferred, the simulator is the fallback).
TEST_F(CliDevicesTest, ListsAnEmulatedUsbDeviceAndTheSimulatorTogether) {
    SimProcess socketSim;
    SimProcess usbSim({}, {}, testing::SimTransport::kEmulatedUsb);
    // Starts from the USB simulator's environment; the two lines below then set the socket and
    // backend entries anew, so one run can reach both devices.
    auto env = Env("KAVRIN_USB_ID=ffff:ed06\n", usbSim.ClientEnvironment());
    env["KAVRIN_USB_SOCKET"] = socketSim.socketPath();
    env["KAVRIN_USB_BACKEND"] = "";

    auto json = RunProgram("tarvo-cli", {"devices", "--json"}, env);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto devices = nlohmann::json::parse(json.out);
    // Stops here on a wrong count, since the checks below index both entries.
    ASSERT_EQ(devices.size(), 2u) << json.out;
    EXPECT_EQ(devices[0]["path"], "1-1");
    EXPECT_EQ(devices[0]["backend"], "usb");
    EXPECT_EQ(devices[0]["id"], "ffff:ed06");
    EXPECT_EQ(devices[0]["used"], true);
    EXPECT_EQ(devices[1]["path"], socketSim.socketPath());
    EXPECT_EQ(devices[1]["backend"], "simulator");
    EXPECT_EQ(devices[1]["used"], false);

    auto text = RunProgram("tarvo-cli", {"devices"}, env);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("an update would use 1-1 (usb)"), std::string::npos) << text.out;
}

struct ListCase {
    const char* name;
    const char* backend;  // KAVRIN_USB_BACKEND, or empty
    // Whether an update would take the simulator; the JSON's "usable" is expected to match it.
    bool used;
    const char* note;  // after the socket path, or the whole last line

    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }
};

class CliDevicesList : public CliDevicesTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CliDevicesList, ShowsTheSimulatorAndWhetherAnUpdateWouldUseIt) {
    const ListCase& c = GetParam();
    SimProcess sim;
    auto env = Env("KAVRIN_USB_ID=ffff:ed06\n", sim.ClientEnvironment());
    // An empty backend, as in Auto and nowhere else, keeps what the simulator's environment says.
    if (*c.backend)
        env["KAVRIN_USB_BACKEND"] = c.backend;

    auto text = RunProgram("tarvo-cli", {"devices"}, env);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The output has to be exactly three lines: heading, device row and note. The fourth read must
    // fail.
    std::istringstream lines(text.out);
    std::string heading, row, note, extra;
    std::getline(lines, heading);
    std::getline(lines, row);
    std::getline(lines, note);
    EXPECT_FALSE(std::getline(lines, extra)) << text.out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(heading.rfind("PATH", 0), 0u) << text.out;
    // The row is compared with its padding, so a change in column widths shows here. The dashes
    // stand for the id and serial that the JSON gives as null.
    EXPECT_EQ(row, sim.socketPath() + "  simulator  -   -       yes   " + (c.used ? "yes" : "no"));
    // The socket path is known only at run time, so the note for a used device is built here;
    // c.note serves only when c.used is false.
    const std::string expectedNote =
        c.used ? "an update would use " + sim.socketPath() + " (simulator)" : c.note;
    EXPECT_EQ(note, expectedNote);

    auto json = RunProgram("tarvo-cli", {"devices", "--json"}, env);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 1u) << json.out;
    // Comparing the whole object also catches a missing or added key. For Libusb, can_open stays
    // true while usable and used are false: the setting rules the device out, not a failure to
    // open it.
    const nlohmann::json expected = {
        {"path", sim.socketPath()}, {"backend", "simulator"}, {"id", nullptr},
        {"serial", nullptr},        {"can_open", true},       {"problem", nullptr},
        {"usable", c.used},         {"used", c.used}};
    EXPECT_EQ(list[0], expected) << json.out;
    // Listing sends nothing to the device.
    EXPECT_TRUE(sim.FlashLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Backends, CliDevicesList,
    ::testing::Values(ListCase{"Auto", "", true, ""}, ListCase{"Socket", "socket", true, ""},
                      ListCase{"Libusb", "libusb", false,
                               "no device an update could use: KAVRIN_USB_BACKEND=libusb takes "
                               "USB devices only"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliDevicesTest, NothingFoundIsNoFailureAndSaysWhereToLook) {
    auto env = Env("KAVRIN_USB_ID=ffff:ed06\n");
    const std::vector<std::string> hint = {
        "KAVRIN_USB_ID: ffff:ed06 (ffff:ed06 is the shipped placeholder",
        "settings file: " + env["KAVRIN_USB_CONFIG"] + "\n",
        "the simulator's socket: " + env["KAVRIN_USB_SOCKET"] + " (nothing answers there)",
        "docs/usb.md"};

    auto text = RunProgram("tarvo-cli", {"devices"}, env);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("no device found\n", 0), 0u) << text.out;
    for (const std::string& part : hint)
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\nin:\n" << text.out;

    auto json = RunProgram("tarvo-cli", {"devices", "--json"}, env);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // The JSON on stdout stays a valid empty array, and the hints go to stderr where they cannot
    // disturb a parser.
    EXPECT_EQ(json.out, "[]\n");
    for (const std::string& part : hint)
        EXPECT_NE(json.err.find(part), std::string::npos) << part << "\nin:\n" << json.err;
}

TEST_F(CliDevicesTest, DamagedSettingsFileFailsAndNamesTheLine) {
    auto result = RunProgram("tarvo-cli", {"devices"}, Env("# ids\nKAVRIN_USB_ID=bogus\n"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("line 2: KAVRIN_USB_ID=bogus is not valid"), std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// The rule the build wrote from the shipped settings is the one the command
// prints for them: one function makes both.
TEST_F(CliDevicesTest, UdevRuleForTheShippedSettingsIsTheBuildsRule) {
    std::ifstream built(std::string(TARVO_BIN_DIR) + "/../70-tarvo-edog.rules");
    ASSERT_TRUE(built) << "the build writes 70-tarvo-edog.rules";
    // Reads the raw characters, whitespace included, because the comparison below is exact.
    const std::string expected{std::istreambuf_iterator<char>(built), {}};
    auto result = RunProgram(
        "tarvo-cli", {"devices", "--udev-rule"},
        {{"KAVRIN_USB_CONFIG", std::string(TARVO_SOURCE_DIR) + "/usblink/kavrin-usb.conf"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    // Two equal texts could both be empty; this ties them to the id in the shipped settings.
    EXPECT_NE(expected.find(R"(ATTRS{idVendor}=="ffff", ATTRS{idProduct}=="ed06")"),
              std::string::npos)
        << expected;
}

TEST_F(CliDevicesTest, UdevRuleFollowsTheEnvironmentsIds) {
    // The environment's list wins over the file's ffff:ed06. Ids are printed in lower case and
    // padded to four digits, so 1A2B becomes 1a2b and 4 becomes 0004, with one rule per id in the
    // order given.
    auto result =
        RunProgram("tarvo-cli", {"devices", "--udev-rule"},
                   Env("KAVRIN_USB_ID=ffff:ed06\n", {{"KAVRIN_USB_ID", "1A2B:0003,1a2b:4"}}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("ATTRS{idVendor}==\"1a2b\", ATTRS{idProduct}==\"0003\", "
                              "TAG+=\"uaccess\"\nSUBSYSTEM==\"usb\", ATTRS{idVendor}==\"1a2b\", "
                              "ATTRS{idProduct}==\"0004\", TAG+=\"uaccess\"\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("ffff"), std::string::npos) << result.out;
}

TEST_F(CliDevicesTest, UdevRuleWithoutAnIdSaysWhatToSet) {
    // The settings file exists but holds only a comment. The environment is kept in a variable
    // because the expected message starts with the file's path.
    auto env = Env("# no id here\n");
    auto result = RunProgram("tarvo-cli", {"devices", "--udev-rule"}, env);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(env["KAVRIN_USB_CONFIG"] + ": no USB device id is configured: set "
                                                         "KAVRIN_USB_ID=VVVV:PPPP"),
              std::string::npos)
        << result.err;
    // With stdout empty on failure, output redirected into a rules file leaves no partial rule
    // there.
    EXPECT_TRUE(result.out.empty()) << result.out;
}

}  // namespace
}  // namespace tarvo
