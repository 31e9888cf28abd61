// The simulator's stdin commands as lines: bytes come in as they are read,
// complete lines go out without their line end (a "\r" before the "\n" is
// dropped too). A line longer than kMaxCommandLine keeps its first
// kMaxCommandLine characters, so no input can make the buffer grow.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tarvo::sim {

inline constexpr std::size_t kMaxCommandLine = 256;

class CommandLines {
  public:
    // The lines that the bytes complete, in order.
    std::vector<std::string> Take(std::span<const char> bytes);

  private:
    std::string pending_;
};

}  // namespace tarvo::sim
