// What the UART download needs from a serial line: a non-waiting read of the
// queued bytes, a write, a purge of what waits in the input, a wait for the
// written bytes to leave the port, and a bounded wait for input so that
// polling does not have to sleep blindly.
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

    // Throws away the bytes received and not read yet; false when the line
    // is closed or gone. Reads them and drops them: reading is far quicker
    // than any line delivers, so the bound is only a guard.
    virtual bool PurgeInput() {
        std::uint8_t dropped[256];
        for (int reads = 0; reads < kPurgeReadLimit; ++reads) {
            const int got = Read(dropped, static_cast<int>(sizeof dropped));
            if (got <= 0)
                return got == 0;
        }
        return true;
    }
    // Returns once the bytes written so far have left the port, or after at
    // most ms milliseconds. A line whose writes return only when the bytes
    // are out has nothing to wait for.
    virtual void WaitUntilSent(unsigned /*ms*/) {}

  private:
    static constexpr int kPurgeReadLimit = 256;  // 64 KiB
};

}  // namespace tarvo
