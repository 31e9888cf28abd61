/*
 * Turns an absolute due time into the relative timeout ppoll takes, and its outcome into a count
 * or an error.
 */
#include "sim/event_wait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tarvo::sim {

std::optional<timespec> TimeoutUntil(std::uint64_t wakeUs, std::uint64_t nowUs) {
    if (wakeUs == kNeverUs)
        return std::nullopt;
    // Comparing first keeps the unsigned subtraction from wrapping to a huge wait when the time is
    // past.
    const std::uint64_t waitUs = wakeUs <= nowUs ? 0 : std::min(wakeUs - nowUs, kLongestWaitUs);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(waitUs / 1'000'000);
    timeout.tv_nsec = static_cast<long>(waitUs % 1'000'000) * 1000;
    return timeout;
}

Expected<int> WaitForEvents(std::vector<pollfd>& entries, std::uint64_t wakeUs,
                            std::uint64_t nowUs) {
    const std::optional<timespec> timeout = TimeoutUntil(wakeUs, nowUs);
    // A null timeout makes ppoll wait without limit.
    const int ready =
        ::ppoll(entries.data(), entries.size(), timeout ? &*timeout : nullptr, nullptr);
    if (ready >= 0)
        return ready;
    // Reported like a timeout, so a signal does not look like a failure.
    if (errno == EINTR)
        return 0;
    return Error{std::string("poll failed: ") + std::strerror(errno)};
}

}  // namespace tarvo::sim
