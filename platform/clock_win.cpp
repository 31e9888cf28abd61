// The Windows side of clock.h: the system's tick count.
#include <windows.h>

#include "platform/clock.h"

namespace tarvo {

std::uint64_t TickCountMs() {
    return ::GetTickCount64();
}

void SleepMs(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace tarvo
