// The device's serial line: the pty the host opens, the loader that answers
// on it, and the pacing of what the loader takes. The event loop polls the
// line when the pacing allows, hands it what is readable and its timer ticks;
// "hangup" closes it for good, as a pulled cable.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "sim/flash_recorder.h"
#include "sim/pacer.h"
#include "sim/pty_pair.h"
#include "sim/uart_loader.h"

namespace tarvo::sim {

class SerialLine {
  public:
    using Notify = UartLoader::Notify;

    // Opens a new pty; bytesPerSecond paces what the loader takes (0: no pacing).
    static Expected<SerialLine> Open(const UartLoaderOptions& options, std::uint64_t bytesPerSecond,
                                     FlashRecorder& flash, Notify notify);

    // The pty's device path; empty once the line is closed.
    std::string DevicePath() const;

    // Adds the pty to the poll entries when the pacing lets the loader take
    // bytes at nowUs, and moves wakeUs to the earliest time the line has
    // work. Returns the entry's index, or nothing when it was not added.
    std::optional<std::size_t> AddPollEntry(std::vector<pollfd>& entries, std::uint64_t nowUs,
                                            std::uint64_t& wakeUs) const;
    // The pty is readable: the loader takes what the pacing allows and its
    // answer goes back.
    void OnReadable(std::uint64_t nowUs);
    // The loader's timed work (repeating "C", giving up on a stalled packet).
    void OnTick(std::uint64_t nowUs);
    // Closes both ends of the pty, as a pulled cable: the host's reads and
    // writes fail from now on, and a download in progress is recorded as
    // interrupted. False when the line was closed already.
    bool HangUp();
    // The simulator stops: a download in progress is recorded as interrupted.
    void OnStopping(const std::string& why);

  private:
    SerialLine(PtyPair pty, const UartLoaderOptions& options, std::uint64_t bytesPerSecond,
               FlashRecorder& flash, Notify notify);
    void Write(const std::vector<std::uint8_t>& bytes);

    std::optional<PtyPair> pty_;
    std::uint64_t bytesPerSecond_;
    Pacer pacer_;
    Notify notify_;
    UartLoader loader_;
};

}  // namespace tarvo::sim
