/*
 * Scans libusb's device list for configured vendor and product ids and names each match by its
 * place on the bus. Listing probes each match by opening it briefly, then sorts the results by
 * place and returns plain values that hold no libusb reference. Finding scans afresh and compares
 * the same formatted path, so a path taken from a listing leads back to the device now at that
 * place.
 */
#include "usblink/usb_bus_devices.h"

#include <libusb.h>

#include <algorithm>
#include <array>

#include "usblink/usb_context.h"

namespace tarvo {
namespace {

// USB allows up to 7 tiers below the root hub.
constexpr int kMaxPortDepth = 7;

// Compared by bus, then port by port as numbers, so port 2 sorts before port 10, where the text
// "1-10" would come before "1-2". A hub at {3} sorts before a device behind it at {3, 2}.
struct BusPlace {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    friend auto operator<=>(const BusPlace&, const BusPlace&) = default;
};

BusPlace PlaceOf(libusb_device* device) {
    std::array<std::uint8_t, kMaxPortDepth> ports{};
    int count = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    BusPlace place;
    place.bus = libusb_get_bus_number(device);
    // Zero means a root hub and a negative count an error; both leave the ports empty, and the
    // path made from them is empty too.
    if (count > 0)
        place.ports.assign(ports.begin(), ports.begin() + count);
    return place;
}

bool Configured(const libusb_device_descriptor& descriptor, const std::vector<UsbId>& ids) {
    const UsbId id{descriptor.idVendor, descriptor.idProduct};
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Opens the device briefly: whether we may, and its serial number. False
// for a device that went away meanwhile.
bool ProbeDevice(libusb_device* device, std::uint8_t serialIndex, ReachableDevice& found) {
    libusb_device_handle* handle = nullptr;
    int opened = libusb_open(device, &handle);
    if (opened == LIBUSB_ERROR_NO_DEVICE)
        return false;
    // A device we may not open stays in the list with its reason, so the caller can tell it from
    // an absent one.
    if (opened == LIBUSB_ERROR_ACCESS) {
        found.canOpen = false;
        found.problem = kUsbNoPermissionProblem;
        return true;
    }
    if (opened != LIBUSB_SUCCESS) {
        found.canOpen = false;
        found.problem = std::string("the device cannot be opened: ") + libusb_strerror(opened);
        return true;
    }
    // Index 0 means the device has no serial string. A failed read only leaves the serial empty
    // and does not make the device unusable.
    if (serialIndex != 0) {
        unsigned char serial[256];
        int length = libusb_get_string_descriptor_ascii(handle, serialIndex, serial, sizeof serial);
        if (length > 0)
            found.serial.assign(reinterpret_cast<const char*>(serial),
                                static_cast<std::size_t>(length));
    }
    libusb_close(handle);
    return true;
}

}  // namespace

std::string FormatBusPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports) {
    if (ports.empty())
        return {};
    std::string path = std::to_string(bus) + "-";
    for (std::size_t i = 0; i < ports.size(); ++i)
        path += (i ? "." : "") + std::to_string(ports[i]);
    return path;
}

std::vector<ReachableDevice> ListUsbBusDevices(const UsbSettings& settings) {
    // With no ids nothing can match, so libusb is not even started.
    if (settings.ids.empty())
        return {};
    libusb_context* context = SharedUsbContext();
    if (!context)
        return {};
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return {};
    std::vector<std::pair<BusPlace, ReachableDevice>> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS ||
            !Configured(descriptor, settings.ids))
            continue;
        BusPlace place = PlaceOf(list[i]);
        ReachableDevice device;
        device.kind = DeviceKind::kUsb;
        device.path = FormatBusPortPath(place.bus, place.ports);
        device.id = UsbId{descriptor.idVendor, descriptor.idProduct};
        // Without a path the device could not be found again by FindUsbBusDevice.
        if (device.path.empty())
            continue;
        if (ProbeDevice(list[i], descriptor.iSerialNumber, device))
            found.emplace_back(std::move(place), std::move(device));
    }
    // The 1 also drops the list's reference on each device, so no pointer from the list may be
    // used after this.
    libusb_free_device_list(list, 1);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ReachableDevice> devices;
    for (auto& entry : found)
        devices.push_back(std::move(entry.second));
    return devices;
}

libusb_device* FindUsbBusDevice(libusb_context* context, const std::string& path,
                                const std::vector<UsbId>& ids) {
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return nullptr;
    libusb_device* match = nullptr;
    for (ssize_t i = 0; i < count && !match; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS ||
            !Configured(descriptor, ids))
            continue;
        BusPlace place = PlaceOf(list[i]);
        if (FormatBusPortPath(place.bus, place.ports) == path)
            match = libusb_ref_device(list[i]);
    }
    // Drops the list's references; the match survives through the extra one taken in the loop,
    // which now belongs to the caller.
    libusb_free_device_list(list, 1);
    return match;
}

}  // namespace tarvo
