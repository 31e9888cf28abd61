/*
 * Ticks and sleeps from the standard library; steady_clock keeps the count from jumping when the
 * wall clock is set.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace tarvo {

std::uint64_t TickCountMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace tarvo
