/*
 * Checks the settings at three levels: one key and value through ApplyUsbSetting, a whole text
 * through ParseUsbSettings, and files plus environment through LoadUsbSettings. The first two do
 * not read the environment, so their tests need no fixture; those that load use one that clears
 * the variables, because what the shell had set or an earlier test left would otherwise change the
 * result. Tables of inputs get a fresh UsbSettings per row, so no row sees the values of another.
 */
#include "usblink/usb_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ScratchFolder;

// Holds the variable that names the file as well as the five settings; one left out here could
// leak from the shell into a test, so a new setting's variable belongs in this list.
constexpr const char* kAllVariables[] = {kUsbSettingsVariable,  kUsbIdVariable,
                                         kUsbEndpointsVariable, kUsbInterfaceVariable,
                                         kUsbBackendVariable,   kUsbDeviceVariable};

// Each test starts and ends with none of the settings' variables set.
class UsbSettingsEnvironment : public ::testing::Test {
  protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const char* name : kAllVariables)
            ::unsetenv(name);
    }
};

void WriteText(const std::string& path, const std::string& text) {
    testing::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

struct ApplyCase {
    const char* key;
    const char* value;
    bool valid;
};

// Several rows sit just past a limit: 10000 is the first hex id above 0xFFFF, 256 the first
// interface above 255. The trailing comma in "1a2b:3c4d," leaves an empty second item, which fails
// for want of a colon.
TEST(UsbSettings, EachSettingIsCheckedAndApplied) {
    const ApplyCase cases[] = {
        {kUsbIdVariable, "ffff:ed06", true},
        {kUsbIdVariable, "1A2B:3c4d", true},
        {kUsbIdVariable, "0x1a2b:0x3c4d", true},
        {kUsbIdVariable, "1a2b:3c4d, 5e6f:0001", true},
        {kUsbIdVariable, "", true},
        {kUsbIdVariable, "1a2b", false},
        {kUsbIdVariable, "1a2b:", false},
        {kUsbIdVariable, "10000:0001", false},
        {kUsbIdVariable, "1a2b:3c4g", false},
        {kUsbIdVariable, "1a2b:3c4d,", false},
        {kUsbIdVariable, "-1:2", false},
        {kUsbEndpointsVariable, "0x01,0x81", true},
        {kUsbEndpointsVariable, "0x0f, 0x8f", true},
        {kUsbEndpointsVariable, "2,130", true},
        {kUsbEndpointsVariable, "0x81,0x01", false},  // directions swapped
        {kUsbEndpointsVariable, "0x00,0x81", false},  // endpoint 0 is the control pipe
        {kUsbEndpointsVariable, "0x01,0x80", false},
        {kUsbEndpointsVariable, "0x11,0x81", false},  // reserved bits
        {kUsbEndpointsVariable, "0x01", false},
        {kUsbEndpointsVariable, "0x01,0x81,0x82", false},
        {kUsbEndpointsVariable, "0x100,0x81", false},
        {kUsbInterfaceVariable, "0", true},
        {kUsbInterfaceVariable, "255", true},
        {kUsbInterfaceVariable, "256", false},
        {kUsbInterfaceVariable, "-1", false},
        {kUsbInterfaceVariable, "one", false},
        {kUsbBackendVariable, "libusb", true},
        {kUsbBackendVariable, "socket", true},
        {kUsbBackendVariable, "", true},
        {kUsbBackendVariable, "LIBUSB", false},
        {kUsbBackendVariable, "winusb", false},
        {kUsbDeviceVariable, "1-3.2", true},
        {"KAVRIN_USB_SPEED", "full", false},
    };
    for (const auto& c : cases) {
        UsbSettings settings;
        Status applied = ApplyUsbSetting(settings, c.key, c.value);
        EXPECT_EQ(applied.ok(), c.valid) << c.key << "=" << c.value;
        if (!applied.ok()) {
            // The text names what was wrong, so the user can find it.
            EXPECT_NE(applied.error().message.find(c.key), std::string::npos)
                << applied.error().message;
        }
    }
}

// Each field is given a value other than its default, so a setting that was accepted but not
// stored would show. The ids also carry outer spaces and capital hex digits, which FormatUsbId
// prints back in small letters.
TEST(UsbSettings, ValuesAreReadAsConfigured) {
    UsbSettings settings;
    ASSERT_TRUE(ApplyUsbSetting(settings, kUsbIdVariable, " 1a2b:3c4d,FFFF:ED06 "));
    ASSERT_TRUE(ApplyUsbSetting(settings, kUsbEndpointsVariable, "0x02,0x83"));
    ASSERT_TRUE(ApplyUsbSetting(settings, kUsbInterfaceVariable, "2"));
    ASSERT_TRUE(ApplyUsbSetting(settings, kUsbBackendVariable, "socket"));
    ASSERT_TRUE(ApplyUsbSetting(settings, kUsbDeviceVariable, "1-2"));
    EXPECT_EQ(settings.ids, (std::vector<UsbId>{{0x1a2b, 0x3c4d}, {0xffff, 0xed06}}));
    EXPECT_EQ(settings.outEndpoint, 0x02);
    EXPECT_EQ(settings.inEndpoint, 0x83);
    EXPECT_EQ(settings.interfaceNumber, 2);
    EXPECT_EQ(settings.backend, UsbBackend::kSocket);
    EXPECT_EQ(settings.device, "1-2");
    EXPECT_EQ(FormatUsbId(settings.ids[1]), "ffff:ed06");
}

TEST(UsbSettings, FileLinesSkipCommentsAndBlanksAndNameTheBadLine) {
    struct Case {
        const char* text;
        std::optional<int> badLine;  // the line an error names
    };
    const Case cases[] = {
        {"# comment\n\nKAVRIN_USB_ID=1a2b:3c4d\r\n  \n\t# indented comment\n", std::nullopt},
        {"KAVRIN_USB_ID = 1a2b:3c4d\nKAVRIN_USB_BACKEND=libusb", std::nullopt},
        {"KAVRIN_USB_ID=1a2b:3c4d\nKAVRIN_USB_INTERFACE\n", 2},
        {"\n\nKAVRIN_USB_COLOUR=blue\n", 3},
        {"KAVRIN_USB_ENDPOINTS=0x81,0x01\n", 1},
    };
    for (const auto& c : cases) {
        UsbSettings settings;
        Status parsed = ParseUsbSettings(c.text, settings);
        EXPECT_EQ(parsed.ok(), !c.badLine.has_value()) << c.text;
        if (c.badLine) {
            // rfind from position 0 matches only at the start, so the line number must lead the
            // message.
            EXPECT_EQ(parsed.error().message.rfind("line " + std::to_string(*c.badLine) + ": ", 0),
                      0u)
                << parsed.error().message;
        } else {
            EXPECT_EQ(settings.ids, (std::vector<UsbId>{{0x1a2b, 0x3c4d}})) << c.text;
        }
    }
}

// The folder holds no file and no variable names one, so the load succeeds on the initial values
// alone; the empty file field tells that none was read.
TEST_F(UsbSettingsEnvironment, MissingDefaultFileGivesTheDefaults) {
    ScratchFolder folder;
    auto settings = LoadUsbSettings(folder.path());
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_TRUE(settings->ids.empty());
    EXPECT_EQ(settings->outEndpoint, 0x01);
    EXPECT_EQ(settings->inEndpoint, 0x81);
    EXPECT_EQ(settings->interfaceNumber, 0);
    EXPECT_EQ(settings->backend, UsbBackend::kAuto);
    EXPECT_TRUE(settings->device.empty());
    EXPECT_TRUE(settings->file.empty());
}

// The id is replaced, not joined to the file's; the interface has no variable set and keeps the
// file's 1; the backend's variable is set but empty, which still counts and turns the file's
// socket back to kAuto.
TEST_F(UsbSettingsEnvironment, EnvironmentOverridesTheFile) {
    ScratchFolder folder;
    WriteText(folder / kUsbSettingsFileName,
              "KAVRIN_USB_ID=1a2b:3c4d\nKAVRIN_USB_INTERFACE=1\nKAVRIN_USB_BACKEND=socket\n");
    ::setenv(kUsbIdVariable, "5e6f:0001", 1);
    ::setenv(kUsbBackendVariable, "", 1);
    auto settings = LoadUsbSettings(folder.path());
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->ids, (std::vector<UsbId>{{0x5e6f, 0x0001}}));
    EXPECT_EQ(settings->interfaceNumber, 1);  // from the file
    EXPECT_EQ(settings->backend, UsbBackend::kAuto);
    EXPECT_EQ(settings->file, folder / kUsbSettingsFileName);
}

// bad.conf fails in the parser; missing.conf fails because a file named by the variable must be
// readable; in the last row no file is named and the folder has no default one, so the load gets
// as far as the environment.
TEST_F(UsbSettingsEnvironment, ErrorsSayWhereTheBadValueCameFrom) {
    ScratchFolder folder;
    WriteText(folder / "bad.conf", "KAVRIN_USB_ID=1a2b:3c4d\nKAVRIN_USB_BACKEND=usb\n");
    struct Case {
        const char* config;  // KAVRIN_USB_CONFIG, relative to the folder
        const char* id;      // KAVRIN_USB_ID
        const char* expected;
    };
    const Case cases[] = {
        {"bad.conf", nullptr, "line 2: "},
        {"missing.conf", nullptr, "cannot be read (KAVRIN_USB_CONFIG names it)"},
        {nullptr, "1a2b", "environment: KAVRIN_USB_ID=1a2b is not valid"},
    };
    for (const auto& c : cases) {
        // setenv lasts beyond the row: missing.conf, left named by the second row, would fail the
        // third before its id was read.
        Clear();
        if (c.config)
            ::setenv(kUsbSettingsVariable, (folder / c.config).c_str(), 1);
        if (c.id)
            ::setenv(kUsbIdVariable, c.id, 1);
        auto settings = LoadUsbSettings(folder.path());
        ASSERT_FALSE(settings) << c.expected;
        // Searched for anywhere in the message, because errors from a file start with its path,
        // ahead of the line number.
        EXPECT_NE(settings.error().message.find(c.expected), std::string::npos)
            << settings.error().message;
    }
}

// Both files exist with different ids, so the result shows which one was used.
TEST_F(UsbSettingsEnvironment, NamedFileIsReadInsteadOfTheFolders) {
    ScratchFolder folder;
    WriteText(folder / kUsbSettingsFileName, "KAVRIN_USB_ID=1a2b:3c4d\n");
    WriteText(folder / "other.conf", "KAVRIN_USB_ID=5e6f:0001\n");
    ::setenv(kUsbSettingsVariable, (folder / "other.conf").c_str(), 1);
    auto settings = LoadUsbSettings(folder.path());
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->ids, (std::vector<UsbId>{{0x5e6f, 0x0001}}));
    EXPECT_EQ(UsbSettingsPath(folder.path()), folder / "other.conf");
}

// Goes straight to ParseUsbSettings, so the environment cannot change the result. The endpoints,
// interface and backend pass whether the file states the defaults or leaves them out.
TEST(UsbSettings, ShippedFileHoldsThePlaceholderAndDefaults) {
    UsbSettings settings;
    std::ifstream file(std::string(TARVO_SOURCE_DIR) + "/usblink/kavrin-usb.conf");
    ASSERT_TRUE(file);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(ParseUsbSettings(text, settings));
    EXPECT_EQ(settings.ids, (std::vector<UsbId>{{0xffff, 0xed06}}));
    EXPECT_EQ(settings.outEndpoint, 0x01);
    EXPECT_EQ(settings.inEndpoint, 0x81);
    EXPECT_EQ(settings.interfaceNumber, 0);
    EXPECT_EQ(settings.backend, UsbBackend::kAuto);
}

}  // namespace
}  // namespace tarvo
