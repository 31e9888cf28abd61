#include "cli/update_printer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tarvo::cli {

namespace {

constexpr unsigned kBarWidth = 30;

std::string BarOf(unsigned percent) {
    std::string bar(kBarWidth, ' ');
    for (unsigned i = 0; i < std::min(percent, 100u) * kBarWidth / 100; ++i)
        bar[i] = '#';
    return bar;
}

}  // namespace

std::string TerminalText(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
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

void Printer::Bar(const std::string& label, std::uint32_t sent, std::uint32_t total,
                  const std::string& speed) {
    std::lock_guard lock(mutex_);
    if (json_ || !terminal_)
        return;
    const unsigned percent = total ? static_cast<unsigned>(std::uint64_t{sent} * 100 / total) : 100;
    std::fprintf(stderr, "\r%s [%s] %3u%% %uK/%uK %s   ", label.c_str(), BarOf(percent).c_str(),
                 percent, sent >> 10, total >> 10, speed.c_str());
    barShown_ = true;
}

void Printer::PercentBar(const std::string& label, unsigned percent) {
    std::lock_guard lock(mutex_);
    if (json_ || !terminal_)
        return;
    percent = std::min(percent, 100u);
    std::fprintf(stderr, "\r%s [%s] %3u%%   ", label.c_str(), BarOf(percent).c_str(), percent);
    barShown_ = true;
}

void Printer::EndBar() {
    std::lock_guard lock(mutex_);
    if (barShown_)
        std::fprintf(stderr, "\n");
    barShown_ = false;
}

}  // namespace tarvo::cli
