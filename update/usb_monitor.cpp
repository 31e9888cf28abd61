#include "update/usb_monitor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace tarvo {

bool RequestUsbText(UsbLink& link) {
    int fd = link.OpenFile(kUsbWritePipe);
    if (fd == -1)
        return false;
    UniqueFd pipe(fd >= 0 ? fd : -1);
    const char request = '@';
    // The device answers the request on its own pipe; like every write to the
    // link, the outcome is not checked here.
    if (pipe.valid()) {
        ssize_t written;
        do {
            written = ::write(pipe.get(), &request, 1);
        } while (written < 0 && errno == EINTR);
    }
    return true;
}

void RunUsbMonitor(UsbLink& link, const std::atomic<bool>& present, const std::atomic<bool>& stop,
                   const std::function<void(std::string)>& deliver,
                   std::chrono::milliseconds retryDelay) {
    int fd = link.OpenFile(kUsbReadPipe);
    UniqueFd pipe(fd >= 0 ? fd : -1);
    const int waitMs = static_cast<int>(retryDelay.count());
    while (present.load() && !stop.load()) {
        if (!pipe.valid()) {
            SleepMs(static_cast<unsigned>(waitMs));
            continue;
        }
        pollfd ready{pipe.get(), POLLIN, 0};
        int polled = ::poll(&ready, 1, waitMs);
        if (polled == 0)
            continue;  // nothing yet: look at the flags again
        char buffer[kUsbMonitorReadSize + 1];
        ssize_t n = polled > 0 ? ::read(pipe.get(), buffer, kUsbMonitorReadSize) : -1;
        if (n <= 0) {
            // A failed read (or the far end gone) is retried while the device
            // is present, without spinning.
            SleepMs(static_cast<unsigned>(waitMs));
            continue;
        }
        buffer[n] = '\0';
        deliver(std::string(buffer, ::strnlen(buffer, static_cast<std::size_t>(n))));
    }
}

}  // namespace tarvo
