/*
 * Redraws one bar in place on stderr: a carriage return lets each new percentage overwrite the one
 * before, and Finish moves on to a fresh line.
 */
#include "cli/terminal_progress.h"

#include "cli/progress_line.h"
#include "cli/terminal_columns.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tarvo::cli {

TerminalProgress::TerminalProgress(std::string label)
    : label_(std::move(label)), shown_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    Finish();
}

void TerminalProgress::Finish() {
    if (drawn_)
        std::fputc('\n', stderr);
    // Makes a second Finish, such as the destructor's after an explicit one, print nothing.
    drawn_ = false;
}

void TerminalProgress::Update(int percent) {
    percent = std::clamp(percent, 0, 100);
    // last_ starts at -1, outside the clamped range, so a first Update(0) still draws.
    if (!shown_ || percent == last_)
        return;
    last_ = percent;
    std::fprintf(
        stderr, "\r%s",
        ProgressLine({.label = label_, .percent = static_cast<unsigned>(percent)}, StderrColumns())
            .c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace tarvo::cli
