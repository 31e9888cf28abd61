// Link pacing: a device that takes at most a given number of bytes per
// second. After taking n bytes the link is busy for n / rate seconds; a wake-up
// that comes late is made up for (up to kCatchUpUs), so the average rate holds
// however coarse the event loop's timer is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tarvo::sim {

class Pacer {
  public:
    static constexpr std::uint64_t kCatchUpUs = 20000;

    explicit Pacer(std::uint64_t bytesPerSecond = 0) : rate_(bytesPerSecond) {}

    bool paced() const { return rate_ > 0; }
    // When the next bytes may be taken (microseconds on the steady clock).
    std::uint64_t readyAtUs() const { return readyAtUs_; }
    bool Ready(std::uint64_t nowUs) const { return readyAtUs_ <= nowUs; }

    void Took(std::size_t bytes, std::uint64_t nowUs) {
        if (!paced())
            return;
        std::uint64_t earliest = nowUs > kCatchUpUs ? nowUs - kCatchUpUs : 0;
        readyAtUs_ = std::max(readyAtUs_, earliest) + bytes * 1000000ull / rate_;
    }

  private:
    std::uint64_t rate_;
    std::uint64_t readyAtUs_ = 0;
};

}  // namespace tarvo::sim
