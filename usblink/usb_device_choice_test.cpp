/*
 * Checks ChooseDevice with invented devices and a lister supplied by each test, so neither the USB
 * bus nor a socket is touched. The table covers how many devices remain after filtering and which
 * error and text follow. The other tests record whether the lister was called and with which
 * settings.
 */
#include "usblink/usb_device_choice.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace tarvo {
namespace {

// The id equals the one in Settings(), but the choice does not depend on that: devices are
// filtered by kind and path alone.
ReachableDevice Usb(const std::string& path, bool canOpen = true) {
    ReachableDevice device;
    device.kind = DeviceKind::kUsb;
    device.path = path;
    device.id = UsbId{0xffff, 0xed06};
    device.canOpen = canOpen;
    return device;
}

ReachableDevice Simulator() {
    ReachableDevice device;
    device.kind = DeviceKind::kSimulator;
    device.path = "/tmp/kavrin-usb-1000/usb.sock";
    return device;
}

// Holds exactly one id, so a test can tell a list that was emptied (0) from one passed on whole
// (1).
UsbSettings Settings(UsbBackend backend, const std::string& device = {}) {
    UsbSettings settings;
    settings.ids = {UsbId{0xffff, 0xed06}};
    settings.backend = backend;
    settings.device = device;
    return settings;
}

TEST(ChooseDevice, ExactlyOneUsableDeviceIsChosen) {
    struct Case {
        UsbSettings settings;
        std::vector<ReachableDevice> attached;
        int error;
        const char* chosenOrMessage;  // the chosen path, or the start of the message
    };
    const Case cases[] = {
        {Settings(UsbBackend::kAuto), {}, ENODEV, "no device is attached"},
        {Settings(UsbBackend::kAuto), {Simulator()}, 0, "/tmp/kavrin-usb-1000/usb.sock"},
        {Settings(UsbBackend::kAuto), {Usb("1-3"), Simulator()}, 0, "1-3"},
        // A device that may not be opened is still the one chosen: the open
        // says why it fails.
        {Settings(UsbBackend::kAuto), {Usb("1-3", false)}, 0, "1-3"},
        {Settings(UsbBackend::kAuto),
         {Usb("1-1"), Usb("1-2"), Simulator()},
         ENOTUNIQ,
         "several devices are attached (1-1, 1-2): choose one with --device PATH"},
        {Settings(UsbBackend::kAuto, "1-2"), {Usb("1-1"), Usb("1-2")}, 0, "1-2"},
        {Settings(UsbBackend::kAuto, "2-1"),
         {Usb("1-1"), Usb("1-2")},
         ENODEV,
         "no device 2-1 is attached (attached: 1-1, 1-2)"},
        {Settings(UsbBackend::kLibusb), {Simulator()}, ENODEV, "no device is attached"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // This lister ignores its settings and returns everything attached, so the backend rule is
        // left to ChooseDevice: the last case hands a simulator to kLibusb and must still end in
        // ENODEV.
        DeviceChoice choice =
            ChooseDevice(c.settings, [&](const UsbSettings&) { return c.attached; });
        EXPECT_EQ(choice.error, c.error) << "case " << i;
        // rfind with position 0 matches only at the start of the message, so a case may give just
        // the beginning of the text.
        if (c.error == 0)
            EXPECT_EQ(choice.device.path, c.chosenOrMessage) << "case " << i;
        else
            EXPECT_EQ(choice.message.rfind(c.chosenOrMessage, 0), 0u)
                << "case " << i << ": " << choice.message;
    }
}

TEST(ChooseDevice, ForcedSocketBackendDoesNotLookAtTheBus) {
    std::vector<UsbSettings> asked;
    auto lister = [&](const UsbSettings& settings) {
        asked.push_back(settings);
        return std::vector<ReachableDevice>{Simulator()};
    };
    DeviceChoice choice = ChooseDevice(Settings(UsbBackend::kSocket), lister);
    EXPECT_EQ(choice.error, 0);
    // An ASSERT, because asked[0] below would read past an empty vector if the lister had not been
    // called.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].ids.empty());
    // The choice keeps the settings as they were read, ids included.
    EXPECT_EQ(choice.settings.ids.size(), 1u);

    // Emptied so that asked[0] is the settings of the second call; with kAuto the id has to reach
    // the lister.
    asked.clear();
    (void)ChooseDevice(Settings(UsbBackend::kAuto), lister);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].ids.size(), 1u);
}

TEST(ChooseDevice, SettingsThatCannotBeReadAreTheReason) {
    // Turns true only if the lister runs: unreadable settings must end the choice before any
    // device is looked for.
    bool listed = false;
    DeviceChoice choice = ChooseDevice(
        Expected<UsbSettings>(Error{"USB settings x.conf: line 2: bad"}), [&](const UsbSettings&) {
            listed = true;
            return std::vector<ReachableDevice>{};
        });
    EXPECT_EQ(choice.error, EINVAL);
    EXPECT_EQ(choice.message, "USB settings x.conf: line 2: bad");
    EXPECT_FALSE(listed);
}

}  // namespace
}  // namespace tarvo
