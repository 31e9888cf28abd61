#include "sim/usb_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file_io.h"
#include "usblink/usb_wire.h"

namespace tarvo::sim {
namespace {

constexpr std::size_t kReceiveBuffer = 64 * 1024;

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether something answers at a socket path.
bool SomeoneListens(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return false;
    UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return false;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

UsbServer::UsbServer(std::string socketPath, std::uint64_t bytesPerSecond, Notify notify)
    : socketPath_(std::move(socketPath)),
      bytesPerSecond_(bytesPerSecond),
      notify_(std::move(notify)),
      buffer_(kReceiveBuffer) {}

UsbServer::~UsbServer() {
    if (attached()) {
        device_ = nullptr;
        Detach();
    }
}

Status UsbServer::Attach() {
    if (attached())
        return Status::Ok();
    sockaddr_un address;
    if (!MakeAddress(socketPath_, address))
        return Error{"the socket path " + socketPath_ + " is too long (at most " +
                     std::to_string(sizeof address.sun_path - 1) + " bytes); choose a shorter one"};
    struct stat existing;
    if (::lstat(socketPath_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return Error{socketPath_ + " exists and is not a socket; remove it or choose another " +
                         "socket path"};
        if (SomeoneListens(socketPath_))
            return Error{"another device already listens at " + socketPath_ +
                         "; stop it or choose another socket path"};
    }

    // Bind inside a folder only we can enter, restrict the socket, then move
    // it into place: no moment at which another user could connect.
    std::string privateFolder = FolderOf(socketPath_) + "/.kavrin-usb-XXXXXX";
    if (!::mkdtemp(privateFolder.data()))
        return Error{"cannot create a private folder beside " + socketPath_ + ": " +
                     ErrnoText(errno)};
    std::string privatePath = privateFolder + "/s";
    auto cleanup = [&] {
        ::unlink(privatePath.c_str());
        ::rmdir(privateFolder.c_str());
    };
    sockaddr_un privateAddress;
    if (!MakeAddress(privatePath, privateAddress)) {
        cleanup();
        return Error{"the socket path " + socketPath_ + " is too long to bind safely; choose a " +
                     "shorter one"};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        cleanup();
        return Error{"cannot create the USB socket: " + ErrnoText(errno)};
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&privateAddress),
               sizeof privateAddress) != 0 ||
        ::chmod(privatePath.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
        int error = errno;
        cleanup();
        return Error{"cannot listen at " + socketPath_ + ": " + ErrnoText(error)};
    }
    struct stat bound;
    if (::stat(privatePath.c_str(), &bound) != 0 ||
        ::rename(privatePath.c_str(), socketPath_.c_str()) != 0) {
        int error = errno;
        cleanup();
        return Error{"cannot place the socket at " + socketPath_ + ": " + ErrnoText(error)};
    }
    ::rmdir(privateFolder.c_str());
    socketDevice_ = bound.st_dev;
    socketInode_ = bound.st_ino;
    listener_ = std::move(fd);
    detachRequested_ = false;
    notify_("attached at " + socketPath_);
    return Status::Ok();
}

void UsbServer::Detach() {
    if (!attached())
        return;
    // Remove the path only while it is still our socket.
    struct stat current;
    if (::lstat(socketPath_.c_str(), &current) == 0 && current.st_dev == socketDevice_ &&
        current.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
    listener_.reset();
    if (device_)
        device_->OnDetached();
    connections_.clear();
    detachRequested_ = false;
    notify_("detached");
}

void UsbServer::AddPollEntries(std::vector<pollfd>& entries, std::uint64_t nowUs,
                               std::uint64_t& wakeUs) const {
    if (!attached())
        return;
    entries.push_back({listener_.get(), POLLIN, 0});
    for (const auto& [id, connection] : connections_) {
        if (connection.readAllowedUs > nowUs) {
            wakeUs = std::min(wakeUs, connection.readAllowedUs);
            continue;  // paced: the host waits while the device is busy
        }
        if (connection.watchedSinceUs == 0)
            connection.watchedSinceUs = nowUs;
        entries.push_back({connection.fd.get(), POLLIN, 0});
    }
}

void UsbServer::HandlePollEntries(const std::vector<pollfd>& entries, std::uint64_t nowUs) {
    if (!attached())
        return;
    for (const pollfd& entry : entries) {
        if (!entry.revents)
            continue;
        if (entry.fd == listener_.get()) {
            Accept();
            continue;
        }
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->second.fd.get() == entry.fd) {
                Receive(it->first, it->second, nowUs);
                break;
            }
        }
        if (detachRequested_ || !attached())
            break;
    }
    if (detachRequested_)
        Detach();
}

void UsbServer::Accept() {
    for (;;) {
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        Connection connection;
        connection.fd.reset(fd);
        connections_.emplace(nextId_++, std::move(connection));
    }
}

void UsbServer::Receive(int id, Connection& connection, std::uint64_t nowUs) {
    ssize_t n;
    do {
        n = ::recv(connection.fd.get(), buffer_.data(), buffer_.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        Close(id);
        return;
    }
    std::size_t length = std::min(static_cast<std::size_t>(n), buffer_.size());
    if (static_cast<std::size_t>(n) > buffer_.size())
        notify_("a transfer of " + std::to_string(n) + " bytes was cut to " +
                std::to_string(buffer_.size()));
    std::span<const std::uint8_t> transfer(buffer_.data(), length);

    if (connection.kind == Kind::kUnknown) {
        std::string_view hello(reinterpret_cast<const char*>(transfer.data()), transfer.size());
        if (hello == kPresenceHello) {
            connection.kind = Kind::kPresence;
        } else if (hello == kHostToDevicePipe || hello == kDeviceToHostPipe) {
            const bool toDevice = hello == kHostToDevicePipe;
            connection.kind = toDevice ? Kind::kPipe00 : Kind::kPipe01;
            // The acceptance goes first: the device may send on PIPE01 at once.
            const char accepted = kPipeAccepted;
            ::send(connection.fd.get(), &accepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (device_)
                device_->OnPipeOpened(id,
                                      toDevice ? UsbPipe::kHostToDevice : UsbPipe::kDeviceToHost);
        } else {
            notify_("refused a connection that named no known pipe");
            Close(id);
        }
        return;
    }
    if (connection.kind != Kind::kPipe00) {
        notify_("ignored " + std::to_string(length) + " bytes written to a read pipe");
        return;
    }
    if (bytesPerSecond_ > 0) {
        // Only the time the device waited for the host's next transfer is
        // lost. The time the loop itself woke late (its waits are whole
        // milliseconds, and it may be scheduled late) is made up, so the
        // average rate is the one asked for.
        // At most kMaxCatchUpUs is made up, so a long stall does not turn
        // into a long burst.
        constexpr std::uint64_t kMaxCatchUpUs = 100000;
        std::uint64_t start = nowUs;
        if (connection.readAllowedUs != 0) {
            const std::uint64_t waitedForHostUs =
                connection.watchedSinceUs != 0 && nowUs > connection.watchedSinceUs
                    ? nowUs - connection.watchedSinceUs
                    : 0;
            start = std::min(nowUs, connection.readAllowedUs + waitedForHostUs);
            start = std::max(start, nowUs > kMaxCatchUpUs ? nowUs - kMaxCatchUpUs : 0);
        }
        connection.watchedSinceUs = 0;
        connection.readAllowedUs = start + length * 1000000ull / bytesPerSecond_;
    }
    if (device_)
        device_->OnTransfer(id, transfer);
}

void UsbServer::Close(int id) {
    auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    Kind kind = found->second.kind;
    connections_.erase(found);
    if (device_ && (kind == Kind::kPipe00 || kind == Kind::kPipe01))
        device_->OnPipeClosed(id);
}

void UsbServer::SendToHost(int connection, std::span<const std::uint8_t> transfer) {
    auto found = connections_.find(connection);
    if (found == connections_.end())
        return;
    ssize_t n = ::send(found->second.fd.get(), transfer.data(), transfer.size(),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        notify_("the host does not read PIPE01: a transfer was dropped");
}

}  // namespace tarvo::sim
