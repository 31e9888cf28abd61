// What the UART download needs from a serial line: a non-waiting read of the
// queued bytes, a write, and a bounded wait for input so that polling does
// not have to sleep blindly.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tarvo {

class UartLink {
  public:
    virtual ~UartLink() = default;
    // Reads at most max of the bytes already received; 0 when none wait,
    // -1 when the line is closed or gone.
    virtual int Read(std::uint8_t* buffer, int max) = 0;
    // Sends count bytes; false when the line is closed, gone or stalled.
    virtual bool Write(const std::uint8_t* data, int count) = 0;
    // Returns once bytes wait or ms milliseconds have passed, whichever is
    // first (also earlier when the line is closed).
    virtual void WaitForInput(unsigned ms) = 0;
    // Milliseconds on the clock that WaitForInput's waits pass on; the answer
    // time-out is measured on it. A simulated line brings its own.
    virtual std::uint64_t NowMs() { return TickCountMs(); }
};

}  // namespace tarvo
