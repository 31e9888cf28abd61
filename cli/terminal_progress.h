// A progress bar on stderr for long work, drawn only when stderr is a
// terminal so that scripts and logs stay quiet.
#pragma once

#include <string>

namespace tarvo::cli {

class TerminalProgress {
  public:
    explicit TerminalProgress(std::string label);
    ~TerminalProgress();  // ends the bar's line
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // percent 0-100; redraws only when the value changes.
    void Show(int percent);

  private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int shown_ = -1;
};

}  // namespace tarvo::cli
