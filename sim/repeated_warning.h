// A warning that may repeat many times a second (a host that never reads its
// pipe): said at once, then at most once per interval with the number of
// repeats held back since it was last said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::sim {

class RepeatedWarning {
  public:
    RepeatedWarning(std::string text, std::uint64_t intervalUs)
        : text_(std::move(text)), intervalUs_(intervalUs) {}

    // One occurrence at nowUs (microseconds on a steady clock): the line to
    // say, or nothing while the interval since the last one runs.
    std::optional<std::string> Occurred(std::uint64_t nowUs) {
        ++total_;
        if (said_ && nowUs < lastSaidUs_ + intervalUs_) {
            ++heldBack_;
            return std::nullopt;
        }
        std::string line = text_;
        if (heldBack_ > 0)
            line += " (" + std::to_string(heldBack_) + " more since the last report)";
        said_ = true;
        lastSaidUs_ = nowUs;
        heldBack_ = 0;
        return line;
    }

    // Occurrences not said since the last line.
    std::uint64_t heldBack() const { return heldBack_; }
    // Every occurrence.
    std::uint64_t total() const { return total_; }

  private:
    std::string text_;
    std::uint64_t intervalUs_;
    bool said_ = false;
    std::uint64_t lastSaidUs_ = 0;
    std::uint64_t heldBack_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace tarvo::sim
