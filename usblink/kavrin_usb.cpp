#include "usblink/kavrin_usb.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "usblink/usb_bus_devices.h"
#include "usblink/usb_device_choice.h"
#include "usblink/usb_pipe_hub.h"
#include "usblink/usb_wire.h"

namespace {

using tarvo::kDeviceToHostPipe;
using tarvo::kHostToDevicePipe;

// A connected seqpacket socket to the device, or -1. A socket that another
// user could have put there, or a device run by another user, is refused
// with EACCES before anything is sent: the host would hand it the images.
int ConnectToDevice() {
    std::string path = tarvo::UsbSocketPath();
    if (!tarvo::CheckUsbSocket(path)) {
        errno = EACCES;
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (!tarvo::CheckUsbPeer(fd, path)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool SendHello(int fd, std::string_view name) {
    ssize_t n;
    do {
        n = ::send(fd, name.data(), name.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(name.size());
}

// Waits a bounded time for the device to accept the pipe. Sets errno to
// EBUSY when the device closed the connection instead (another host holds
// it), else to ENODEV.
bool AwaitPipeAccepted(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&entry, 1, tarvo::kPipeAcceptWaitMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        errno = ENODEV;
        return false;
    }
    char reply = 0;
    ssize_t n;
    do {
        n = ::recv(fd, &reply, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && reply == tarvo::kPipeAccepted)
        return true;
    errno = n == 0 ? EBUSY : ENODEV;
    return false;
}

// A device that goes away while the caller writes must fail the write, not
// end the program.
void IgnoreSigpipeUnlessHandled() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO)) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    }
}

// The folder this library was loaded from: its settings file sits there.
std::string LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) != 0 && info.dli_fname) {
        std::string path = info.dli_fname;
        if (auto slash = path.rfind('/'); slash != std::string::npos)
            return slash == 0 ? "/" : path.substr(0, slash);
    }
    return ".";
}

int SocketPresence() {
    int fd = ConnectToDevice();
    if (fd < 0)
        return -1;
    if (!SendHello(fd, tarvo::kPresenceHello)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int SocketPipe(std::string_view name) {
    int fd = ConnectToDevice();
    if (fd < 0)
        return -1;
    if (!SendHello(fd, name)) {
        ::close(fd);
        errno = ENODEV;
        return -1;
    }
    if (!AwaitPipeAccepted(fd)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The attached USB devices with a configured id, and the simulator's socket
// as the fallback. The socket is not probed here: the socket path connects
// (or fails to) as it always did, and a device there sees one connection per
// call.
std::vector<tarvo::ReachableDevice> LibraryDevices(const tarvo::UsbSettings& settings) {
    std::vector<tarvo::ReachableDevice> devices = tarvo::ListUsbBusDevices(settings);
    tarvo::ReachableDevice simulator;
    simulator.kind = tarvo::DeviceKind::kSimulator;
    simulator.path = tarvo::UsbSocketPath();
    devices.push_back(std::move(simulator));
    return devices;
}

tarvo::DeviceChoice ChooseDevice() {
    return tarvo::ChooseDevice(tarvo::LoadUsbSettings(LibraryFolder()), LibraryDevices);
}

int OpenDev() {
    tarvo::DeviceChoice choice = ChooseDevice();
    // Several attached devices are present all the same: which one an update
    // uses is asked when it opens the pipes.
    if (choice.error == ENOTUNIQ)
        return ::eventfd(0, EFD_CLOEXEC);
    if (choice.error != 0) {
        errno = choice.error;
        return -1;
    }
    if (choice.device.kind == tarvo::DeviceKind::kSimulator)
        return SocketPresence();
    if (!choice.device.canOpen) {
        errno = EACCES;
        return -1;
    }
    // Presence only: the device is listed, nothing is claimed.
    return ::eventfd(0, EFD_CLOEXEC);
}

int OpenFile(std::string_view name) {
    tarvo::DeviceChoice choice = ChooseDevice();
    if (choice.error != 0) {
        errno = choice.error;
        return -1;
    }
    int fd;
    if (choice.device.kind == tarvo::DeviceKind::kSimulator) {
        fd = SocketPipe(name);
    } else if (!choice.device.canOpen) {
        errno = EACCES;
        fd = -1;
    } else {
        fd = tarvo::OpenUsbPipe(choice.device.path, choice.settings,
                                name == kHostToDevicePipe ? tarvo::UsbPipeDirection::kHostToDevice
                                                          : tarvo::UsbPipeDirection::kDeviceToHost);
    }
    if (fd >= 0)
        IgnoreSigpipeUnlessHandled();
    return fd;
}

}  // namespace

extern "C" int open_dev(void) {
    try {
        return OpenDev();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        errno = EIO;
    }
    return -1;
}

extern "C" int open_file(const char* pipeName) {
    if (!pipeName) {
        errno = EINVAL;
        return -1;
    }
    std::string_view name(pipeName);
    if (name != kHostToDevicePipe && name != kDeviceToHostPipe) {
        errno = EINVAL;
        return -1;
    }
    try {
        return OpenFile(name);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        errno = EIO;
    }
    return -1;
}
