// The text of a progress bar's line on a terminal: the label, the bar, the
// percentage, the sizes, the rate with its unit and the time left, fitted to
// the terminal's width so that the line never wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cli {

struct ProgressFigures {
    std::string label = {};
    unsigned percent = 0;  // 0..100
    // Bytes sent and in all; a total of 0 shows no sizes.
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    // Bytes a second; none before the first measurement.
    std::optional<double> rate = std::nullopt;
    // Seconds left; none when not known.
    std::optional<double> secondsLeft = std::nullopt;
};

// The columns a text takes on a terminal: one for each character, two for
// the wide (CJK) ones. Counts a byte of a broken UTF-8 sequence as one.
std::size_t DisplayWidth(std::string_view text);

// "389 KB/s" (1 KB is 1024 bytes), with one decimal below 10 KB/s and in MB/s
// from 10000 KB/s on.
std::string RateText(double bytesPerSecond);

// "0:42 left", "12:05 left", "1:02:03 left": seconds rounded up.
std::string TimeLeftText(double seconds);

// Bytes a second over elapsedMs; none when no time has passed.
std::optional<double> RateOf(std::uint64_t bytes, std::uint64_t elapsedMs);

// The line for a terminal of the given width: exactly columns - 1 display
// columns (the last column stays free, so that no terminal wraps), padded with
// spaces to cover a longer line drawn before. The bar takes the room the
// figures leave, 10 to 50 cells; on a narrow terminal the time left, then the
// rate, then the sizes give way, and at last the label is cut.
std::string ProgressLine(const ProgressFigures& figures, std::size_t columns);

}  // namespace tarvo::cli
