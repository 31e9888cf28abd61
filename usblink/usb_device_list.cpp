/*
 * Builds the list of devices and narrows it to those an update may use. ListReachableDevices asks
 * the bus first and then probes the simulator's socket. UsableDevices only filters the list it is
 * given, by kind and then by path, so it can be run on invented devices.
 */
#include "usblink/usb_device_list.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "usblink/usb_bus_devices.h"
#include "usblink/usb_wire.h"

namespace tarvo {
namespace {

// Whether a process listens at the socket path.
bool SomethingListens(const std::string& path) {
    // lstat does not follow links, so a symbolic link to a socket counts as no listener.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its ending zero, which the copy below includes: with the 108 bytes of
    // Linux, 107 characters is the longest accepted.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file outlives its listener, so only connecting tells. The socket type has to match
    // the listener's, or the connect fails.
    bool listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listens;
}

std::string ListPaths(const std::vector<ReachableDevice>& devices) {
    std::string text;
    for (const auto& device : devices)
        text += (text.empty() ? "" : ", ") + device.path;
    return text.empty() ? "none" : text;
}

}  // namespace

const char* DeviceKindName(DeviceKind kind) {
    return kind == DeviceKind::kUsb ? "usb" : "simulator";
}

std::vector<ReachableDevice> ListReachableDevices(const UsbSettings& settings) {
    std::vector<ReachableDevice> devices = ListUsbBusDevices(settings);
    std::string path = UsbSocketPath();
    // A refused path is listed without trying to connect; an accepted one where nothing listens
    // adds no entry.
    if (Status refused = CheckUsbSocket(path); !refused) {
        devices.push_back({DeviceKind::kSimulator, path, {}, {}, false, refused.error().message});
    } else if (SomethingListens(path)) {
        ReachableDevice simulator;
        simulator.kind = DeviceKind::kSimulator;
        simulator.path = path;
        if (Status peer = CheckUsbDevice(path); !peer) {
            simulator.canOpen = false;
            simulator.problem = peer.error().message;
        }
        devices.push_back(std::move(simulator));
    }
    return devices;
}

Expected<std::vector<ReachableDevice>> UsableDevices(const std::vector<ReachableDevice>& all,
                                                     const UsbSettings& settings) {
    auto ofKind = [&](DeviceKind kind) {
        std::vector<ReachableDevice> devices;
        for (const auto& device : all)
            if (device.kind == kind)
                devices.push_back(device);
        return devices;
    };
    std::vector<ReachableDevice> usable;
    switch (settings.backend) {
        case UsbBackend::kLibusb:
            usable = ofKind(DeviceKind::kUsb);
            break;
        case UsbBackend::kSocket:
            usable = ofKind(DeviceKind::kSimulator);
            break;
        // One USB device hides the simulator even if it cannot be opened, as canOpen is not looked
        // at here.
        case UsbBackend::kAuto:
            usable = ofKind(DeviceKind::kUsb);
            if (usable.empty())
                usable = ofKind(DeviceKind::kSimulator);
            break;
    }
    if (settings.device.empty())
        return usable;
    // Searches the usable devices, not all: under kAuto with 1-1 and the simulator present, naming
    // the socket path gives an error that lists only 1-1.
    for (const auto& device : usable)
        if (device.path == settings.device)
            return std::vector<ReachableDevice>{device};
    return Error{"no device " + settings.device + " is attached (attached: " + ListPaths(usable) +
                 ")"};
}

}  // namespace tarvo
