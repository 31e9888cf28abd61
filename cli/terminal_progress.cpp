#include "cli/terminal_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tarvo::cli {

namespace {
constexpr int kBarWidth = 40;
}

TerminalProgress::TerminalProgress(std::string label)
    : label_(std::move(label)), shown_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    Finish();
}

void TerminalProgress::Finish() {
    if (drawn_)
        std::fputc('\n', stderr);
    drawn_ = false;
}

void TerminalProgress::Update(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (!shown_ || percent == last_)
        return;
    last_ = percent;
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace tarvo::cli
