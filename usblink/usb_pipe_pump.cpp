#include "usblink/usb_pipe_pump.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <vector>

namespace tarvo {
namespace {

// Room for any write the caller's send buffer lets through.
constexpr std::size_t kOutBufferSize = 65536;

PumpEnd EndOf(TransferResult result) {
    return result == TransferResult::kGone ? PumpEnd::kDeviceGone : PumpEnd::kDeviceFailed;
}

// Whether the caller closed its end (or the socket failed).
bool HungUp(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    int rc;
    do {
        rc = ::poll(&entry, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 || (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

// The bytes of the messages still queued for the pump.
int QueuedBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, SIOCINQ, &bytes) == 0 ? bytes : 0;
}

// Drops whatever the caller wrote on a read pipe: the device has nothing to
// take it.
void DropWrites(int fd) {
    char ignored[kInTransferSize];
    while (::recv(fd, ignored, sizeof ignored, MSG_DONTWAIT) > 0) {
    }
}

// Hands one IN transfer to the caller as one message; waits in slices while
// the caller's receive queue is full. False when the caller is gone.
bool Deliver(int fd, const std::uint8_t* data, std::size_t length) {
    for (;;) {
        ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd entry{fd, POLLOUT | POLLRDHUP, 0};
        if (::poll(&entry, 1, static_cast<int>(kInSliceMs)) < 0 && errno != EINTR)
            return false;
        if (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))
            return false;
    }
}

}  // namespace

bool PrepareCallerEnd(int callerFd) {
    int size = 1;  // raised to the kernel's least
    return ::setsockopt(callerFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

PumpEnd RunOutPump(int fd, BulkEndpoint& endpoint) {
    std::vector<std::uint8_t> buffer(kOutBufferSize);
    for (;;) {
        ssize_t n;
        do {
            n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return PumpEnd::kDeviceFailed;
        // Zero is the end of the file, or a zero-length write, which moves
        // nothing and is passed over.
        if (n == 0) {
            if (HungUp(fd) && QueuedBytes(fd) == 0)
                return PumpEnd::kCallerClosed;
            continue;
        }
        // A message cut short would reach the device as a different transfer.
        if (static_cast<std::size_t>(n) > buffer.size())
            return PumpEnd::kDeviceFailed;
        const auto length = static_cast<std::size_t>(n);
        TransferOutcome outcome = endpoint.Transfer(buffer.data(), length, kOutTransferTimeoutMs);
        if (outcome.result != TransferResult::kDone)
            return EndOf(outcome.result);
        if (outcome.transferred != length)
            return PumpEnd::kDeviceFailed;
    }
}

PumpEnd RunInPump(int fd, BulkEndpoint& endpoint) {
    std::uint8_t data[kInTransferSize];
    for (;;) {
        if (HungUp(fd))
            return PumpEnd::kCallerClosed;
        DropWrites(fd);
        TransferOutcome outcome = endpoint.Transfer(data, sizeof data, kInSliceMs);
        const bool got =
            outcome.result == TransferResult::kDone || outcome.result == TransferResult::kTimedOut;
        if (!got)
            return EndOf(outcome.result);
        // A zero-length transfer carries nothing; as a message it would read
        // as the end of the file.
        if (outcome.transferred > 0 && !Deliver(fd, data, outcome.transferred))
            return PumpEnd::kCallerClosed;
    }
}

}  // namespace tarvo
