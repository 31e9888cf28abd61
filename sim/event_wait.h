// One wait of the simulator's event loop: poll the descriptors until one is
// ready or the earliest due time has come. Times are microseconds on the
// steady clock; the timeout keeps that precision, so pacing holds its rate.
#pragma once

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/expected.h"

namespace tarvo::sim {

inline constexpr std::uint64_t kNeverUs = std::numeric_limits<std::uint64_t>::max();
// The longest single wait; the loop looks at its timers again after it.
inline constexpr std::uint64_t kLongestWaitUs = 60'000'000;

// The timeout that ends at wakeUs seen from nowUs (zero for a time already
// past, at most kLongestWaitUs), or nothing for kNeverUs: wait for a descriptor.
std::optional<timespec> TimeoutUntil(std::uint64_t wakeUs, std::uint64_t nowUs);

// The number of ready entries; 0 when the time came or a signal broke the wait.
Expected<int> WaitForEvents(std::vector<pollfd>& entries, std::uint64_t wakeUs,
                            std::uint64_t nowUs);

}  // namespace tarvo::sim
