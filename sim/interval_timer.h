// A timer that fires every interval while something needs it (the monitor's
// status lines while the host has asked for them). Switched on, it first fires
// one interval later; switched off, it forgets its schedule.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvo::sim {

class IntervalTimer {
  public:
    explicit IntervalTimer(std::uint64_t intervalUs) : intervalUs_(intervalUs) {}

    // Whether the timer runs from nowUs on; returns when it next fires
    // (microseconds on the steady clock), nothing while it is off.
    std::optional<std::uint64_t> Schedule(bool running, std::uint64_t nowUs) {
        if (!running) {
            dueUs_ = 0;
            return std::nullopt;
        }
        if (dueUs_ == 0)
            dueUs_ = nowUs + intervalUs_;
        return dueUs_;
    }

    // True when the timer fires at nowUs; the next time is then one interval on.
    bool Fire(std::uint64_t nowUs) {
        if (dueUs_ == 0 || nowUs < dueUs_)
            return false;
        dueUs_ = nowUs + intervalUs_;
        return true;
    }

  private:
    std::uint64_t intervalUs_;
    std::uint64_t dueUs_ = 0;  // 0: off
};

}  // namespace tarvo::sim
