// The line a program prints when SIGINT, SIGTERM or SIGHUP ends it: what was
// interrupted and what that leaves behind. The running work keeps it up to
// date; the interrupt watcher reads it from its own thread.
#pragma once

#include <mutex>
#include <string>

namespace tarvo {

class InterruptNote {
  public:
    void Set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_ = "interrupted";
};

}  // namespace tarvo
