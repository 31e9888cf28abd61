/*
 * Turns setting text into a UsbSettings from two sources in a fixed order: first the settings
 * file, then the environment, so a variable that is set wins over the same key in the file. Both
 * go through ApplyUsbSetting, so a value meets the same checks wherever it came from. The first
 * bad value stops the load, and its message gains context on the way out: the line number and the
 * file's path, or the word environment.
 */
#include "usblink/usb_settings.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tarvo {
namespace {

// A carriage return is cut only at the end, so lines ended by CRLF parse like those ended by LF.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A whole number in hex ("0x81", or bare hex when hexOnly) or decimal.
bool ParseNumber(std::string_view text, bool hexOnly, unsigned long max, unsigned long& value) {
    int base = hexOnly ? 16 : 10;
    // A bare "0x" is too short to be stripped; the parse then stops at the x and the number is
    // refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return false;
    // For an unsigned value from_chars accepts no sign or leading space and reports overflow; the
    // end check refuses trailing characters, as in 3c4g.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && value <= max;
}

// Empty text gives one empty part and a trailing comma an empty last one, so a caller can see and
// refuse a missing item.
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto comma = text.find(',');
        parts.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return parts;
        text.remove_prefix(comma + 1);
    }
}

Error BadValue(std::string_view key, std::string_view value, const char* expected) {
    return Error{std::string(key) + "=" + std::string(value) + " is not valid: expected " +
                 expected};
}

}  // namespace

std::string FormatUsbId(UsbId id) {
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    return text;
}

// Each branch checks the whole value before it writes its field, so a refused value leaves
// settings as they were.
Status ApplyUsbSetting(UsbSettings& settings, std::string_view key, std::string_view value) {
    value = Trim(value);
    if (key == kUsbIdVariable) {
        // An empty list configures no real device.
        std::vector<UsbId> ids;
        for (auto item : value.empty() ? std::vector<std::string_view>{} : SplitList(value)) {
            auto colon = item.find(':');
            unsigned long vendor = 0;
            unsigned long product = 0;
            if (colon == std::string_view::npos ||
                !ParseNumber(item.substr(0, colon), true, 0xFFFF, vendor) ||
                !ParseNumber(item.substr(colon + 1), true, 0xFFFF, product))
                return BadValue(key, value,
                                "vendor:product ids in hex, e.g. 1a2b:3c4d (several with commas)");
            ids.push_back(
                UsbId{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)});
        }
        // Replaces the list rather than adding to it, so ids from the environment displace those
        // of the file.
        settings.ids = std::move(ids);
    } else if (key == kUsbEndpointsVariable) {
        auto parts = SplitList(value);
        unsigned long out = 0;
        unsigned long in = 0;
        // Bit 7 is the direction (clear for OUT, set for IN), bits 4 to 6 are reserved and must be
        // zero, and the low four bits are the endpoint number, which may not be 0. So 2,130 passes
        // as 0x02 and 0x82, while 0x11 fails on a reserved bit.
        if (parts.size() != 2 || !ParseNumber(parts[0], false, 0xFF, out) ||
            !ParseNumber(parts[1], false, 0xFF, in) || (out & 0x80) != 0 || (in & 0x80) == 0 ||
            (out & 0x70) != 0 || (in & 0x70) != 0 || (out & 0x0F) == 0 || (in & 0x0F) == 0)
            return BadValue(
                key, value,
                "the bulk OUT and IN endpoint addresses, e.g. 0x01,0x81 (OUT 0x01-0x0f, "
                "IN 0x81-0x8f)");
        settings.outEndpoint = static_cast<std::uint8_t>(out);
        settings.inEndpoint = static_cast<std::uint8_t>(in);
    } else if (key == kUsbInterfaceVariable) {
        unsigned long number = 0;
        if (!ParseNumber(value, false, 255, number))
            return BadValue(key, value, "an interface number 0-255");
        settings.interfaceNumber = static_cast<int>(number);
    } else if (key == kUsbBackendVariable) {
        if (value == "libusb")
            settings.backend = UsbBackend::kLibusb;
        else if (value == "socket")
            settings.backend = UsbBackend::kSocket;
        else if (value.empty())
            settings.backend = UsbBackend::kAuto;
        else
            return BadValue(key, value, "libusb or socket");
    } else if (key == kUsbDeviceVariable) {
        settings.device = std::string(value);
    } else {
        return Error{"unknown setting " + std::string(key) + " (known: " + kUsbIdVariable + ", " +
                     kUsbEndpointsVariable + ", " + kUsbInterfaceVariable + ", " +
                     kUsbBackendVariable + ", " + kUsbDeviceVariable + ")"};
    }
    return {};
}

Status ParseUsbSettings(std::string_view text, UsbSettings& settings) {
    int number = 0;
    while (!text.empty()) {
        // Counted before the skip below, so blank and comment lines keep the number in step with
        // the file.
        ++number;
        auto end = text.find('\n');
        auto line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return Error{"line " + std::to_string(number) + ": expected KEY=VALUE, found \"" +
                         std::string(line) + "\""};
        // Only the first = divides the line, so a value may hold more of them. The key is trimmed
        // here because ApplyUsbSetting trims only the value.
        auto applied =
            ApplyUsbSetting(settings, Trim(line.substr(0, equals)), line.substr(equals + 1));
        if (!applied)
            return WithContext("line " + std::to_string(number) + ": ", applied.error());
    }
    return {};
}

std::string UsbSettingsPath(const std::string& folder) {
    const char* named = std::getenv(kUsbSettingsVariable);
    // An empty variable counts as unset; LoadUsbSettings makes the same test to decide whether a
    // missing file is an error.
    if (named && *named)
        return named;
    return folder + "/" + kUsbSettingsFileName;
}

Expected<UsbSettings> LoadUsbSettings(const std::string& folder) {
    UsbSettings settings;
    std::string path = UsbSettingsPath(folder);
    const char* named = std::getenv(kUsbSettingsVariable);
    std::ifstream file(path, std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        auto parsed = ParseUsbSettings(text.str(), settings);
        if (!parsed)
            return WithContext("USB settings " + path + ": ", parsed.error());
        settings.file = path;
    } else if (named && *named) {
        return Error{"USB settings " + path + " cannot be read (" + kUsbSettingsVariable +
                     " names it): check the path"};
    }
    // A variable that is set but empty is still applied: it clears the ids or the device and puts
    // the backend back to kAuto, but is refused for the endpoints and the interface.
    for (const char* key : {kUsbIdVariable, kUsbEndpointsVariable, kUsbInterfaceVariable,
                            kUsbBackendVariable, kUsbDeviceVariable}) {
        const char* value = std::getenv(key);
        if (!value)
            continue;
        auto applied = ApplyUsbSetting(settings, key, value);
        if (!applied)
            return WithContext("environment: ", applied.error());
    }
    return settings;
}

}  // namespace tarvo
