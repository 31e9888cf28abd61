/*
 * Builds one line of text for a progress bar and prints nothing itself. ProgressLine formats the
 * figures, drops those that do not fit, sizes the bar from the room left, and pads the result.
 * Widths are counted in terminal columns, not bytes: DisplayWidth and CutToWidth both step through
 * the text with DecodeAt and IsWide, so they agree on what a character takes. The functions keep
 * no state between calls.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tarvo::cli {

namespace {

constexpr std::size_t kMinBar = 10;
constexpr std::size_t kMaxBar = 50;

// The code point of the UTF-8 sequence at text[at] and its length in bytes;
// a broken sequence is its first byte alone.
std::pair<char32_t, std::size_t> DecodeAt(std::string_view text, std::size_t at) {
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence. For
    // E8 AF AD, E8 >> 4 is 14, so the length is 3.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    // Also catches a sequence cut off by the end of the text. The returned length is at least 1,
    // so the callers' loops always advance.
    if (length == 0 || at + length > text.size())
        return {lead, 1};
    // The mask keeps the lead's payload bits, 0x0F for length 3. E8 AF AD gives 0x8, then 0x22F,
    // then 0x8BED, six bits a step.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next >> 6) != 2)
            return {lead, 1};
        code = (code << 6) | (next & 0x3F);
    }
    return {code, length};
}

// Ranges of characters drawn two columns wide. A broken byte comes in as a value up to 0xFF, below
// the first range, and so counts as one column.
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The longest start of text that takes at most width columns.
std::string CutToWidth(std::string_view text, std::size_t width) {
    std::size_t at = 0;
    std::size_t used = 0;
    while (at < text.size()) {
        const auto [code, length] = DecodeAt(text, at);
        const std::size_t cells = IsWide(code) ? 2 : 1;
        // A wide character is taken whole or not at all, so the result can be one column short of
        // width.
        if (used + cells > width)
            break;
        used += cells;
        at += length;
    }
    return std::string(text.substr(0, at));
}

// The buffer holds 63 characters and the terminator; snprintf cuts anything longer, so formats
// must stay short.
std::string Printf(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [code, length] = DecodeAt(text, at);
        width += IsWide(code) ? 2 : 1;
        at += length;
    }
    return width;
}

std::string RateText(double bytesPerSecond) {
    const double kb = std::max(bytesPerSecond, 0.0) / 1024;
    // The limits sit where rounding would add a digit: 9.96 would print as "10.0" with one
    // decimal, so it goes to the next form and gives "10". In the same way 9999.5 would round to
    // 10000.
    if (kb < 9.95)
        return Printf("%.1f KB/s", kb);
    if (kb < 9999.5)
        return Printf("%.0f KB/s", kb);
    return Printf("%.1f MB/s", kb / 1024);
}

std::string TimeLeftText(double seconds) {
    // Negative input counts as 0. 59.5 rounds up to 60 before the split, which gives 1:00 and
    // never 0:60.
    const auto total = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0)));
    const std::uint64_t hours = total / 3600;
    const std::uint64_t minutes = total / 60 % 60;
    const std::uint64_t rest = total % 60;
    if (hours > 0)
        return Printf("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 " left", hours, minutes, rest);
    return Printf("%" PRIu64 ":%02" PRIu64 " left", minutes, rest);
}

std::optional<double> RateOf(std::uint64_t bytes, std::uint64_t elapsedMs) {
    if (elapsedMs == 0)
        return std::nullopt;
    return static_cast<double>(bytes) * 1000 / static_cast<double>(elapsedMs);
}

std::string ProgressLine(const ProgressFigures& figures, std::size_t columns) {
    // Guards the unsigned subtraction: 0 or 1 columns leave no room and the line comes out empty.
    const std::size_t room = columns > 1 ? columns - 1 : 0;
    const unsigned percent = std::min(figures.percent, 100u);
    // Three places for the number keep this part five columns wide up to 100%, so the bar does not
    // shift as it fills.
    const std::string percentText = Printf(" %3u%%", percent);
    // The figures after the percentage, from the last to give way to the first.
    std::vector<std::string> extras;
    if (figures.total > 0)
        extras.push_back(
            Printf(" %" PRIu64 "K/%" PRIu64 "K", figures.sent >> 10, figures.total >> 10));
    if (figures.rate)
        extras.push_back(" " + RateText(*figures.rate));
    if (figures.secondsLeft)
        extras.push_back(" " + TimeLeftText(*figures.secondsLeft));
    // Byte counts serve as columns here because these texts are plain ASCII; the label needs
    // DisplayWidth.
    auto tailWidth = [&] {
        std::size_t width = percentText.size();
        for (const std::string& extra : extras)
            width += extra.size();
        return width;
    };
    const std::size_t brackets = 3;  // " [" and "]"
    std::string label = figures.label;
    // Drops from the back, one figure at a time, until the label and the smallest bar fit.
    while (!extras.empty() && DisplayWidth(label) + brackets + kMinBar + tailWidth() > room)
        extras.pop_back();
    if (DisplayWidth(label) + brackets + kMinBar + tailWidth() > room) {
        const std::size_t fixed = brackets + kMinBar + tailWidth();
        label = CutToWidth(label, room > fixed ? room - fixed : 0);
    }
    const std::size_t used = DisplayWidth(label) + brackets + tailWidth();
    // The test before subtracting avoids unsigned wraparound. With 80 columns, room is 79 and an
    // 8-column label with a 36-column tail uses 47, so the bar gets 32 cells. The minimum holds
    // even where it does not fit; the cut below deals with that.
    const std::size_t barWidth = std::clamp(room > used ? room - used : 0, kMinBar, kMaxBar);
    // Rounds down, so the bar is full only at 100%: 42 * 32 / 100 is 13.
    const std::size_t filled = percent * barWidth / 100;
    std::string line = label + " [" + std::string(filled, '#') +
                       std::string(barWidth - filled, '.') + "]" + percentText;
    for (const std::string& extra : extras)
        line += extra;
    // A terminal too narrow even for the bar keeps what fits.
    line = CutToWidth(line, room);
    // The cut line is at most room wide, so this subtraction cannot wrap.
    return line + std::string(room - DisplayWidth(line), ' ');
}

}  // namespace tarvo::cli
