/*
 * Carries bytes between the pseudo-terminal and the loader. The event loop asks for a poll entry,
 * and what is then readable goes through the pacer to the loader, whose answer is written back on
 * the same line. While the pacer holds the line back, it is left out of the poll list and only a
 * wake-up time is given. After HangUp() the empty pty_ turns the other calls on the line into
 * no-ops or empty answers.
 */
#include "sim/serial_line.h"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <utility>

namespace tarvo::sim {

Expected<SerialLine> SerialLine::Open(const UartLoaderOptions& options,
                                      std::uint64_t bytesPerSecond, FlashRecorder& flash,
                                      Notify notify) {
    Expected<PtyPair> pty = PtyPair::Open();
    if (!pty)
        return pty.error();
    return SerialLine(std::move(*pty), options, bytesPerSecond, flash, std::move(notify));
}

// notify is copied into notify_ before loader_ takes it by move; this relies on notify_ being
// declared ahead of loader_.
SerialLine::SerialLine(PtyPair pty, const UartLoaderOptions& options, std::uint64_t bytesPerSecond,
                       FlashRecorder& flash, Notify notify)
    : pty_(std::move(pty)),
      bytesPerSecond_(bytesPerSecond),
      pacer_(bytesPerSecond),
      notify_(notify),
      loader_(options, flash, std::move(notify)) {}

std::string SerialLine::DevicePath() const {
    return pty_ ? pty_->devicePath() : std::string();
}

std::optional<std::size_t> SerialLine::AddPollEntry(std::vector<pollfd>& entries,
                                                    std::uint64_t nowUs,
                                                    std::uint64_t& wakeUs) const {
    if (!pty_)
        return std::nullopt;
    std::optional<std::size_t> index;
    if (pacer_.Ready(nowUs)) {
        index = entries.size();
        entries.push_back({pty_->master(), POLLIN, 0});
    } else {
        wakeUs = std::min(wakeUs, pacer_.readyAtUs());
    }
    // The loader counts in milliseconds and the event loop in microseconds, hence the factor of
    // 1000 here and the divisions below.
    if (std::optional<std::uint64_t> tickMs = loader_.NextTickMs())
        wakeUs = std::min(wakeUs, *tickMs * 1000);
    return index;
}

void SerialLine::OnReadable(std::uint64_t nowUs) {
    if (!pty_)
        return;  // hung up by a command handled in the same round
    std::uint8_t buffer[4096];
    std::size_t want = sizeof buffer;
    // A paced loader takes a hundredth of a second's worth at a time.
    if (bytesPerSecond_ > 0)
        want = static_cast<std::size_t>(std::clamp<std::uint64_t>(bytesPerSecond_ / 100, 1, 256));
    // At 11520 bytes per second want is 115; below 100 the division gives 0, which the clamp lifts
    // to 1 because a read of 0 bytes would take nothing.
    const ssize_t n = ::read(pty_->master(), buffer, want);
    if (n <= 0)
        return;  // EAGAIN, or EIO while no one holds the line (never: we hold it)
    pacer_.Took(static_cast<std::size_t>(n), nowUs);
    Write(loader_.OnReceived(std::span(buffer, static_cast<std::size_t>(n)), nowUs / 1000));
}

void SerialLine::OnTick(std::uint64_t nowUs) {
    Write(loader_.OnTick(nowUs / 1000));
}

bool SerialLine::HangUp() {
    if (!pty_)
        return false;
    // The loader hears of the end first, while the line still exists.
    loader_.OnStopping("the serial line was closed");
    pty_.reset();
    return true;
}

void SerialLine::OnStopping(const std::string& why) {
    loader_.OnStopping(why);
}

void SerialLine::Write(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || !pty_)
        return;
    const ssize_t n = ::write(pty_->master(), bytes.data(), bytes.size());
    if (n < static_cast<ssize_t>(bytes.size()))
        notify_("the serial line is full: loader bytes were dropped");
}

}  // namespace tarvo::sim
