/*
 * Listens on a Unix socket and turns its connections into pipe events for the device logic. The
 * event loop calls AddPollEntries(), waits, then calls HandlePollEntries(), which accepts hosts
 * and reads one packet per ready connection. A connection's first packet names what it is; later
 * packets on PIPE00 go to the device, whose answers return through SendToHost(). The connections_
 * map, keyed by ids that Attach() does not reset, is the shared state from which the holding
 * process is worked out. A detach asked for by the device waits until the round's reading is over.
 */
#include "sim/usb_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file_io.h"
#include "usblink/usb_wire.h"

namespace tarvo::sim {
namespace {

// A longer transfer is cut to this size and reported, see Receive().
constexpr std::size_t kReceiveBuffer = 64 * 1024;
// A host that does not read PIPE01 is reported at most this often.
constexpr std::uint64_t kUnreadReportIntervalUs = 5'000'000;

// Same clock and unit as the nowUs the event loop passes in; SendToHost() needs it because it gets
// no time from its caller.
std::uint64_t NowUs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too: with the 108 bytes Linux gives sun_path, 107 characters
    // pass and 108 fail.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// "/run/x" gives "/run", "/x" gives "/" and a bare "x" gives ".".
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
    // A socket file left by a process that ended refuses the connection, so only a live listener
    // counts. The probe closes on return without having named a pipe.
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

// The device is dropped first so that Detach() makes no call into it while this object is being
// destroyed; the notice is still given.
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
    // lstat does not follow links, so a symbolic link at the path is refused as well. A stale
    // socket is left alone here, and the rename below replaces it in one step.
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
    // mkdtemp makes the folder with mode 0700 and writes the chosen name into the string itself.
    // The folder lies beside the final path because rename cannot cross file systems.
    if (!::mkdtemp(privateFolder.data()))
        return Error{"cannot create a private folder beside " + socketPath_ + ": " +
                     ErrnoText(errno)};
    std::string privatePath = privateFolder + "/s";
    // Serves every failure from here on; unlinking a socket that was not bound yet merely fails.
    // The unlink comes first because rmdir needs an empty folder.
    auto cleanup = [&] {
        ::unlink(privatePath.c_str());
        ::rmdir(privateFolder.c_str());
    };
    sockaddr_un privateAddress;
    // The private path is 21 characters longer than the folder's, so it can fail where the final
    // path passed: a 90-character folder with "/s.sock" makes 97, but the private path makes 111.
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
        // Saved first, since the calls in cleanup() may overwrite errno.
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
    // A rename keeps device and inode, so these values, read before the move, let Detach()
    // recognise the socket at its final path.
    socketDevice_ = bound.st_dev;
    socketInode_ = bound.st_ino;
    // Only now does attached() become true; each earlier return leaves the server detached and fd
    // closes itself.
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
    // Another process may have put its own socket at this path since, and that one must stay.
    if (::lstat(socketPath_.c_str(), &current) == 0 && current.st_dev == socketDevice_ &&
        current.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
    // From here attached() is false, so the device already sees the server as detached in
    // OnDetached(). The pipes are closed after that call, with no OnPipeClosed() for each.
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
        // A connection left out of the poll keeps its data in the socket, which in time makes the
        // host's writes wait. Lowering wakeUs ends the loop's wait when the pacer is ready: 9000
        // becomes 5000 if that is its time.
        if (!connection.pacer.Ready(nowUs)) {
            wakeUs = std::min(wakeUs, connection.pacer.readyAtUs());
            continue;  // paced: the host waits while the device is busy
        }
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
        // Receive() may erase the connection, which invalidates the iterator, so the loop must end
        // right after it. An entry whose connection is already gone matches nothing and is
        // skipped.
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->second.fd.get() == entry.fd) {
                Receive(it->first, it->second, nowUs);
                break;
            }
        }
        if (detachRequested_ || !attached())
            break;
    }
    // Done outside the loops because Detach() clears the map they walk. A request made between
    // rounds is also met here, even when no entry is ready.
    if (detachRequested_)
        Detach();
}

void UsbServer::Accept() {
    for (;;) {
        // The listener does not block, so this takes in every waiting host and ends with the first
        // failure.
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        Connection connection;
        connection.fd.reset(fd);
        connection.pacer = Pacer(bytesPerSecond_);
        ucred peer{};
        socklen_t length = sizeof peer;
        // The pid comes from the kernel, not from the host's own words; it stays 0 if it cannot be
        // read.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer)
            connection.pid = peer.pid;
        connections_.emplace(nextId_++, std::move(connection));
    }
}

void UsbServer::Receive(int id, Connection& connection, std::uint64_t nowUs) {
    ssize_t n;
    do {
        // One call reads one packet, so transfer boundaries hold. MSG_TRUNC returns the packet's
        // real length even past the buffer: 70000 bytes give n = 70000, of which 65536 are kept.
        n = ::recv(connection.fd.get(), buffer_.data(), buffer_.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // Close() destroys the connection this reference names, so nothing may touch it afterwards.
    if (n <= 0) {
        Close(id);
        return;
    }
    std::size_t length = std::min(static_cast<std::size_t>(n), buffer_.size());
    if (static_cast<std::size_t>(n) > buffer_.size())
        notify_("a transfer of " + std::to_string(n) + " bytes was cut to " +
                std::to_string(buffer_.size()));
    // Points into buffer_, which the next Receive() overwrites.
    std::span<const std::uint8_t> transfer(buffer_.data(), length);

    if (connection.kind == Kind::kUnknown) {
        std::string_view hello(reinterpret_cast<const char*>(transfer.data()), transfer.size());
        if (hello == kPresenceHello) {
            connection.kind = Kind::kPresence;
        } else if (hello == kHostToDevicePipe || hello == kDeviceToHostPipe) {
            OnPipeHello(id, connection, hello);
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
    // Only PIPE00 data counts towards the pace; the naming packet returned earlier.
    connection.pacer.Took(length, nowUs);
    if (device_)
        device_->OnTransfer(id, transfer);
}

void UsbServer::OnPipeHello(int id, Connection& connection, std::string_view hello) {
    const std::string pid = std::to_string(connection.pid);
    // The same process may open both pipes: if pid 700 holds PIPE00, its PIPE01 is accepted, while
    // pid 800 is refused.
    if (pid_t holder = HolderOtherThan(id); holder != 0 && holder != connection.pid) {
        notify_("refused " + std::string(hello) + " of host pid " + pid + ": host pid " +
                std::to_string(holder) + " holds the device");
        Close(id);
        return;
    }
    // Nobody else's pipe is open, so this is the first one and the notice comes once per holder.
    if (HolderOtherThan(id) == 0)
        notify_("host pid " + pid + " holds the device");
    const bool toDevice = hello == kHostToDevicePipe;
    connection.kind = toDevice ? Kind::kPipe00 : Kind::kPipe01;
    // Set for PIPE01 alone, which limits the drop reports in SendToHost() and Close() to that
    // pipe.
    if (!toDevice)
        connection.unread.emplace("the host does not read PIPE01: a transfer was dropped",
                                  kUnreadReportIntervalUs);
    // The acceptance goes first: the device may send on PIPE01 at once.
    const char accepted = kPipeAccepted;
    ::send(connection.fd.get(), &accepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (device_)
        device_->OnPipeOpened(id, toDevice ? UsbPipe::kHostToDevice : UsbPipe::kDeviceToHost);
}

pid_t UsbServer::HolderOtherThan(int id) const {
    // The first match is enough, since OnPipeHello() lets the pipes of only one pid be open
    // together.
    for (const auto& [other, connection] : connections_) {
        if (other != id && (connection.kind == Kind::kPipe00 || connection.kind == Kind::kPipe01))
            return connection.pid;
    }
    return 0;
}

void UsbServer::Close(int id) {
    auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    // Copied because the erase below destroys the connection, closing its descriptor.
    Kind kind = found->second.kind;
    pid_t pid = found->second.pid;
    if (found->second.unread && found->second.unread->heldBack() > 0)
        notify_(
            "the host did not read PIPE01: " + std::to_string(found->second.unread->heldBack()) +
            " more transfers were dropped before it closed the pipe (" +
            std::to_string(found->second.unread->total()) + " in all)");
    connections_.erase(found);
    if (kind != Kind::kPipe00 && kind != Kind::kPipe01)
        return;
    // Checked after the erase: closing one of two pipes keeps the hold, closing the last one ends
    // it.
    if (HolderOtherThan(id) == 0)
        notify_("host pid " + std::to_string(pid) + " let go of the device");
    if (device_)
        device_->OnPipeClosed(id);
}

void UsbServer::SendToHost(int connection, std::span<const std::uint8_t> transfer) {
    auto found = connections_.find(connection);
    if (found == connections_.end())
        return;
    // Never waits, so a host that does not read cannot stall the event loop; when its socket is
    // full the transfer is dropped and counted.
    ssize_t n = ::send(found->second.fd.get(), transfer.data(), transfer.size(),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && found->second.unread) {
        if (auto line = found->second.unread->Occurred(NowUs()))
            notify_(*line);
    }
}

}  // namespace tarvo::sim
