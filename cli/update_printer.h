// How tarvo-cli update reports: readable text on the terminal (a progress bar
// on stderr when it is a terminal), or one JSON object per event on stdout.
// The serial download and the port's watcher print from their own threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/progress_line.h"

namespace tarvo::cli {

// Report texts end lines with "\r\n"; a terminal wants "\n".
std::string TerminalText(std::string text);

class Printer {
  public:
    explicit Printer(bool json);

    // One JSON event (nothing when printing text).
    void Event(nlohmann::json event);
    // Text for the terminal (nothing when printing JSON).
    void Text(const std::string& text);
    void Line(const std::string& line) { Text(line + "\n"); }
    // A failure or warning: on stderr, or as a "message" event of kind "warning".
    void Error(const std::string& text);
    // A transfer's bar on a terminal's stderr, as wide as the terminal: sizes
    // in KiB, the rate and the time left when known.
    void Bar(const ProgressFigures& figures);
    // A bar for a transfer that only knows its percentage.
    void PercentBar(const std::string& label, unsigned percent);
    // Ends the bar's line, when one is shown.
    void EndBar();
    bool json() const { return json_; }

  private:
    std::recursive_mutex mutex_;
    bool json_;
    bool terminal_;
    bool barShown_ = false;
};

}  // namespace tarvo::cli
