// A serial device on termios: raw mode with the line settings of the serial
// link, a non-waiting read of what is queued, a bounded write, queue purge,
// DTR control, and a wait for received bytes that another thread can wake.
// Works on real ttys and on pseudo-terminals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo {

enum class SerialParity : std::uint8_t { kNone = 0, kOdd = 1, kEven = 2 };
enum class SerialStopBits : std::uint8_t { kOne = 0, kTwo = 2 };

struct SerialSettings {
    std::uint32_t baudRate = 115200;
    std::uint8_t dataBits = 8;  // 5 to 8
    SerialParity parity = SerialParity::kNone;
    SerialStopBits stopBits = SerialStopBits::kOne;
};

// Whether termios can set this rate.
bool IsSupportedBaudRate(std::uint32_t baudRate);

class SerialDevice {
  public:
    enum class WaitResult { kReadable, kTimedOut, kWoken, kGone };

    // Opens path for reading and writing as this process's own (exclusive
    // use), applies settings in raw mode, raises DTR and empties both queues.
    static Expected<std::unique_ptr<SerialDevice>> Open(const std::string& path,
                                                        const SerialSettings& settings);
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    const std::string& path() const { return path_; }

    Status Apply(const SerialSettings& settings);

    // Bytes waiting in the input queue.
    Expected<std::size_t> QueuedBytes();
    // Reads at most buffer.size() of the bytes already queued; 0 when none
    // wait. Never waits.
    Expected<std::size_t> ReadQueued(std::span<std::uint8_t> buffer);
    // Writes every byte; gives up when the line takes nothing for
    // stallTimeoutMs.
    Status Write(std::span<const std::uint8_t> data, unsigned stallTimeoutMs = 2000);

    // Waits until bytes are queued, timeoutMs passes (negative: no limit),
    // Wake is called, or the device goes away (hang-up, unplugged).
    WaitResult WaitReadable(int timeoutMs);
    // Ends the current or next WaitReadable of up to waiters threads with
    // kWoken (each wait takes one wake-up). Any thread.
    void Wake(unsigned waiters = 1);

    // Returns once the output queue is empty (what was written has left the
    // port) or timeoutMs has passed. A pseudo-terminal hands bytes on at once
    // and returns at once.
    void WaitUntilSent(unsigned timeoutMs);

    // Throws away what waits in both directions.
    void Purge();
    // Drops the DTR line (a no-op on lines without modem control).
    void ClearDtr();

  private:
    SerialDevice(std::string path, UniqueFd fd, UniqueFd wake)
        : path_(std::move(path)), fd_(std::move(fd)), wake_(std::move(wake)) {}
    Error Failure(const std::string& what, int error) const;

    std::string path_;
    UniqueFd fd_;
    UniqueFd wake_;  // eventfd
};

}  // namespace tarvo
