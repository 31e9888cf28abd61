/*
 * Works out where the USB socket lives and decides whether the user may trust what is found there.
 * CheckUsbDevice runs the whole chain: CheckUsbSocket judges the default folder and the socket
 * file, then a short-lived connection lets CheckUsbPeer judge the process behind it. Absence
 * passes, so an Ok status means that nothing was refused, not that a device is present. Root may
 * own the socket or run the device, but the default folder must belong to the user.
 */
#include "usblink/usb_wire.h"

#include <errno.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarvo {
namespace {

bool TrustedOwner(uid_t owner) {
    return owner == ::getuid() || owner == 0;
}

std::string ModeText(mode_t mode) {
    char text[8];
    // The mask drops the file-type bits, so 040755 prints as "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a socket";
}

Error Refusal(const std::string& path, const std::string& why) {
    return Error{"refusing the USB device at " + path + ": " + why};
}

}  // namespace

std::string DefaultUsbSocketFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; used as it is, it would put the folder directly under the
    // root directory.
    std::string base = runtime && *runtime ? runtime : "/tmp";
    return base + "/" + kUsbSocketFolderPrefix + std::to_string(::getuid());
}

std::string DefaultUsbSocketPath() {
    return DefaultUsbSocketFolder() + "/" + kUsbSocketName;
}

std::string UsbSocketPath() {
    const char* configured = std::getenv(kUsbSocketVariable);
    if (configured && *configured)
        return configured;
    return DefaultUsbSocketPath();
}

std::string DescribeUser(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    // The name found is stored inside buffer, which doubles from 4096 bytes while the call reports
    // ERANGE. If 1 MiB is still too small, the loop ends and the bare uid is returned.
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_name && *found->pw_name)
        return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

Status CheckUsbSocketFolder(const std::string& folder) {
    struct stat info {};
    // lstat describes a symbolic link itself; stat would report the owner and mode of the link's
    // target.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return Status::Ok();
        return Error{"the folder " + folder + " cannot be checked: " + std::strerror(errno)};
    }
    if (S_ISLNK(info.st_mode))
        return Error{"the folder " + folder + " is a symbolic link, not a private folder"};
    if (!S_ISDIR(info.st_mode))
        return Error{folder + " is " + KindOf(info.st_mode) + ", not a private folder"};
    if (info.st_uid != ::getuid())
        return Error{"the folder " + folder + " belongs to " + DescribeUser(info.st_uid) +
                     ", not to you"};
    // One group or other bit is enough to refuse: 0750 & 077 leaves 050, while 0700 leaves 0.
    if (info.st_mode & 077)
        return Error{"the folder " + folder + " is open to other users (mode " +
                     ModeText(info.st_mode) + "); it must be 0700"};
    return Status::Ok();
}

Status CheckUsbSocket(const std::string& path) {
    if (path == DefaultUsbSocketPath()) {
        if (Status folder = CheckUsbSocketFolder(DefaultUsbSocketFolder()); !folder)
            return Refusal(path, folder.error().message);
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so no socket can exist there
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            return Status::Ok();
        return Refusal(path, std::string("it cannot be checked: ") + std::strerror(errno));
    }
    if (!TrustedOwner(info.st_uid))
        return Refusal(path, "it belongs to " + DescribeUser(info.st_uid) + ", not to you");
    if (!S_ISSOCK(info.st_mode))
        return Refusal(path, std::string("it is ") + KindOf(info.st_mode) + ", not a socket");
    return Status::Ok();
}

Status CheckUsbPeer(int fd, const std::string& path) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return Refusal(path,
                       std::string("the device's user cannot be checked: ") + std::strerror(errno));
    if (!TrustedOwner(peer.uid))
        return Refusal(path, "the device there runs as " + DescribeUser(peer.uid) + ", not as you");
    return Status::Ok();
}

Status CheckUsbDevice(const std::string& path) {
    if (Status socket = CheckUsbSocket(path); !socket)
        return socket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminator: with Linux's 108-byte sun_path, 107 characters fit
    // and 108 do not. Nothing can be reached at a longer path, so there is no refusal to explain.
    if (path.size() >= sizeof address.sun_path)
        return Status::Ok();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Status::Ok();
    Status peer = Status::Ok();
    // A failed connect leaves peer at Ok, because no process was there to be refused.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        peer = CheckUsbPeer(fd, path);
    ::close(fd);
    return peer;
}

}  // namespace tarvo
