/*
 * Writes a run's output as text or as JSON lines, chosen once in the constructor. Each printing
 * call takes the one mutex, so output from different threads does not mix. It has to be recursive
 * because Text and Error call EndBar, and Error also calls Event, while holding it. barShown_
 * records that the cursor still stands on a bar's line, which Text and Error end first.
 */
#include "cli/update_printer.h"

#include "cli/terminal_columns.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tarvo::cli {

std::string TerminalText(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The LF that follows ends the line, so the CR of a pair is dropped; a lone CR becomes an
        // LF itself. "a\r\nb\rc" gives "a\nb\nc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\r') {
            out += '\n';
            continue;
        }
        out += text[i];
    }
    return out;
}

Printer::Printer(bool json) : json_(json), terminal_(::isatty(STDERR_FILENO) == 1) {}

void Printer::Event(nlohmann::json event) {
    std::lock_guard lock(mutex_);
    if (json_)
        // Device texts need not be UTF-8: bad sequences become U+FFFD.
        std::printf("%s\n",
                    event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

void Printer::Text(const std::string& text) {
    std::lock_guard lock(mutex_);
    EndBar();
    if (!json_)
        std::printf("%s", TerminalText(text).c_str());
    std::fflush(stdout);
}

void Printer::Error(const std::string& text) {
    std::lock_guard lock(mutex_);
    EndBar();
    if (json_)
        Event({{"event", "message"}, {"kind", "warning"}, {"text", text}});
    else
        std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
}

void Printer::Bar(const ProgressFigures& figures) {
    std::lock_guard lock(mutex_);
    // The bar redraws over itself with a carriage return, which only works on a terminal.
    if (json_ || !terminal_)
        return;
    // The width is read each time: the terminal may have been resized.
    std::fprintf(stderr, "\r%s", ProgressLine(figures, StderrColumns()).c_str());
    std::fflush(stderr);
    barShown_ = true;
}

void Printer::PercentBar(const std::string& label, unsigned percent) {
    Bar({.label = label, .percent = std::min(percent, 100u)});
}

void Printer::EndBar() {
    std::lock_guard lock(mutex_);
    if (barShown_)
        std::fprintf(stderr, "\n");
    barShown_ = false;
}

}  // namespace tarvo::cli
