// A progress bar for long work, drawn on stderr only when stderr is a
// terminal (as wide as the terminal); elsewhere (pipes, logs, tests) it
// prints nothing.
#pragma once

#include <string>

namespace tarvo::cli {

class TerminalProgress {
  public:
    explicit TerminalProgress(std::string label);
    ~TerminalProgress();  // Finish
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Update(int percent);  // 0..100
    // Ends the bar's line, so that what is printed next starts on its own line.
    void Finish();

  private:
    std::string label_;
    bool shown_ = false;
    bool drawn_ = false;
    int last_ = -1;
};

}  // namespace tarvo::cli
