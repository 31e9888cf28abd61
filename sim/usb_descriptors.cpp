/*
 * Builds the bytes and text by which the emulated USB device describes itself, all computed from
 * the identity and place passed in, with no state kept between calls. AnswerControlRequest decodes
 * a setup packet, picks one of the descriptor builders and cuts the result to the length the host
 * asked for. UsbDeviceRecord uses the device and configuration builders too, so the emulated sysfs
 * entry and the control answers agree on those bytes. The length bytes inside the descriptors are
 * written by hand and have to follow any change of layout.
 */
#include "sim/usb_descriptors.h"

#include <algorithm>
#include <cstdio>

namespace tarvo::sim {
namespace {

constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfiguration = 2;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint8_t kDescriptorInterface = 4;
constexpr std::uint8_t kDescriptorEndpoint = 5;
constexpr std::uint8_t kRequestGetDescriptor = 6;
constexpr std::uint8_t kDeviceToHostStandardDevice = 0x80;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kBulk = 2;
// Used for endpoint zero and both bulk endpoints; 64 is also the largest bulk packet at full
// speed, the "12" of the device record.
constexpr std::uint8_t kMaxPacket = 64;
constexpr std::uint16_t kDeviceRelease = 0x0100;
constexpr const char* kSysfsParent = "/sys/devices/pci0000:00/0000:00:14.0/usb";

// Low and High split a 16-bit field into the little-endian byte order of USB: 0x0409 goes out as
// 0x09, 0x04.
std::uint8_t Low(unsigned value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t High(unsigned value) {
    return static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Widens each char to a UTF-16LE unit with a zero high byte, which is right for ASCII only. The
// length has to fit in one byte, so text may have at most 126 characters (2 + 2 * 126 = 254);
// "EDOG0001" gives 18 bytes.
std::vector<std::uint8_t> Utf16String(const std::string& text) {
    std::vector<std::uint8_t> descriptor = {Low(2 + 2 * text.size()), kDescriptorString};
    for (char c : text) {
        descriptor.push_back(static_cast<std::uint8_t>(c));
        descriptor.push_back(0);
    }
    return descriptor;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

// The format must hold exactly one unsigned conversion; snprintf cuts anything past 15 characters.
std::string Printf(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor(const EmulatedUsbIdentity& identity) {
    // The leading 18 is the descriptor's own length and must equal the number of bytes listed.
    // String numbers 1 to 3 must match the cases of StringDescriptor.
    return {18,
            kDescriptorDevice,
            0x00,
            0x02,  // USB 2.00
            kVendorClass,
            0x00,
            0x00,
            kMaxPacket,
            Low(identity.id.vendor),
            High(identity.id.vendor),
            Low(identity.id.product),
            High(identity.id.product),
            Low(kDeviceRelease),
            High(kDeviceRelease),
            1,  // manufacturer string
            2,  // product string
            3,  // serial number string
            1};
}

std::vector<std::uint8_t> ConfigurationDescriptor(const EmulatedUsbIdentity& identity) {
    // The total covers all four descriptors, 32 bytes; its high byte is the literal 0 after it.
    // The current is given in units of 2 mA, so 50 means 100 mA.
    constexpr std::uint8_t kTotal = 9 + 9 + 7 + 7;
    return {// configuration 1, one interface, bus powered, 100 mA
            9, kDescriptorConfiguration, kTotal, 0, 1, 1, 0, 0x80, 50,
            // the interface with two endpoints, vendor class
            9, kDescriptorInterface, identity.interfaceNumber, 0, 2, kVendorClass, 0, 0, 0,
            // bulk OUT, bulk IN
            7, kDescriptorEndpoint, identity.outEndpoint, kBulk, kMaxPacket, 0, 0, 7,
            kDescriptorEndpoint, identity.inEndpoint, kBulk, kMaxPacket, 0, 0};
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(const EmulatedUsbIdentity& identity,
                                                          std::uint8_t index) {
    switch (index) {
        case 0:
            return std::vector<std::uint8_t>{4, kDescriptorString, Low(kUsbLanguageEnglishUs),
                                             High(kUsbLanguageEnglishUs)};
        case 1:
            return Utf16String(kEmulatedManufacturer);
        case 2:
            return Utf16String(kEmulatedProduct);
        case 3:
            return Utf16String(identity.serial);
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> AnswerControlRequest(
    const EmulatedUsbIdentity& identity, std::span<const std::uint8_t, 8> setup) {
    const std::uint8_t requestType = setup[0];
    const std::uint8_t request = setup[1];
    const std::uint8_t index = setup[2];
    const std::uint8_t type = setup[3];
    // The length is little-endian: bytes 0x40, 0x01 give 320. Bytes 4 and 5, the language of a
    // string request, are not looked at, so every language gets the same text.
    const std::size_t length = setup[6] | static_cast<std::size_t>(setup[7]) << 8;
    if (requestType != kDeviceToHostStandardDevice || request != kRequestGetDescriptor)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> descriptor;
    if (type == kDescriptorDevice && index == 0)
        descriptor = DeviceDescriptor(identity);
    else if (type == kDescriptorConfiguration && index == 0)
        descriptor = ConfigurationDescriptor(identity);
    else if (type == kDescriptorString)
        descriptor = StringDescriptor(identity, index);
    // Hosts often read just the first 9 bytes of the configuration to learn its total; the cut
    // answer still states 32. A length of 0 yields an empty answer, which differs from nullopt,
    // the stall.
    if (descriptor && descriptor->size() > length)
        descriptor->resize(length);
    return descriptor;
}

std::string UsbDeviceNode(const EmulatedUsbPlace& place) {
    return "/dev/bus/usb/" + Printf("%03u", place.bus) + "/" + Printf("%03u", place.address);
}

std::string UsbPortPath(const EmulatedUsbPlace& place) {
    return std::to_string(place.bus) + "-" + std::to_string(place.port);
}

std::string UsbSysfsPath(const EmulatedUsbPlace& place) {
    return kSysfsParent + std::to_string(place.bus) + "/" + UsbPortPath(place);
}

std::string UsbDeviceRecord(const EmulatedUsbIdentity& identity, const EmulatedUsbPlace& place) {
    const std::string node = UsbDeviceNode(place);
    const std::string vendor = Printf("%04x", identity.id.vendor);
    const std::string product = Printf("%04x", identity.id.product);
    std::vector<std::uint8_t> descriptors = DeviceDescriptor(identity);
    const std::vector<std::uint8_t> configuration = ConfigurationDescriptor(identity);
    // The sysfs attribute holds the device descriptor followed by the configuration: 18 + 32 = 50
    // bytes, or 100 hex digits.
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());

    // The record's "P:" path is below /sys; "A:" values end in an escaped
    // newline, as sysfs attributes do.
    std::string record = "P: " + UsbSysfsPath(place).substr(4) + "\n";
    // Drops "/dev/", leaving "bus/usb/001/002".
    record += "N: " + node.substr(5) + "\n";
    // The first plain literals are wrapped in std::string because the braced list needs one
    // element type. PRODUCT has no leading zeros, unlike idVendor: 0x0012 is "12" here and "0012"
    // there. Its "/100" is kDeviceRelease in the same form and must change with it.
    for (const std::string& property :
         {std::string("SUBSYSTEM=usb"), std::string("DEVTYPE=usb_device"),
          std::string("DRIVER=usb"),
          "PRODUCT=" + Printf("%x", identity.id.vendor) + "/" + Printf("%x", identity.id.product) +
              "/100",
          "BUSNUM=" + Printf("%03u", place.bus), "DEVNUM=" + Printf("%03u", place.address),
          "DEVNAME=" + node})
        record += "E: " + property + "\n";
    // The space in " 1" is deliberate: the kernel prints bNumInterfaces two characters wide.
    const std::pair<const char*, std::string> attributes[] = {
        {"busnum", std::to_string(place.bus)},
        {"devnum", std::to_string(place.address)},
        {"devpath", std::to_string(place.port)},
        {"idVendor", vendor},
        {"idProduct", product},
        {"bcdDevice", Printf("%04x", kDeviceRelease)},
        {"bDeviceClass", "ff"},
        {"bConfigurationValue", "1"},
        {"bNumConfigurations", "1"},
        {"bNumInterfaces", " 1"},
        {"bMaxPacketSize0", std::to_string(kMaxPacket)},
        {"speed", "12"},
        {"manufacturer", kEmulatedManufacturer},
        {"product", kEmulatedProduct},
        {"serial", identity.serial},
    };
    for (const auto& [name, value] : attributes)
        record += std::string("A: ") + name + "=" + value + "\\n\n";
    record += "H: descriptors=" + Hex(descriptors) + "\n";
    return record;
}

}  // namespace tarvo::sim
