// Millisecond ticks and sleeping.
#pragma once

#include <cstdint>

namespace tarvo {

// Milliseconds on a monotonic clock (the tick count).
std::uint64_t TickCountMs();

void SleepMs(unsigned milliseconds);

}  // namespace tarvo
