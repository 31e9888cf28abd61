/*
 * Collects bytes in pending_ across calls, so a line may be split over reads at any point, and
 * hands it out when its line feed arrives.
 */
#include "sim/command_lines.h"

#include <utility>

namespace tarvo::sim {

std::vector<std::string> CommandLines::Take(std::span<const char> bytes) {
    std::vector<std::string> lines;
    for (char byte : bytes) {
        if (byte == '\n') {
            std::string line = std::exchange(pending_, std::string());
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
        } else if (pending_.size() < kMaxCommandLine) {
            // Once pending_ is full, further bytes are dropped until the next line feed.
            pending_.push_back(byte);
        }
    }
    return lines;
}

}  // namespace tarvo::sim
