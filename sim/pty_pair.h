// A pseudo-terminal pair standing in for the device's serial line. The
// simulator keeps the master and its own descriptor of the terminal side open
// for the whole run, so a host that closes and reopens the device path finds
// the same line.
#pragma once

#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo::sim {

class PtyPair {
  public:
    // Opens a new pair; the master is non-blocking and the terminal side raw.
    static Expected<PtyPair> Open();

    int master() const { return master_.get(); }
    const std::string& devicePath() const { return devicePath_; }

  private:
    PtyPair(UniqueFd master, UniqueFd terminal, std::string devicePath)
        : master_(std::move(master)),
          terminal_(std::move(terminal)),
          devicePath_(std::move(devicePath)) {}

    UniqueFd master_;
    UniqueFd terminal_;
    std::string devicePath_;
};

}  // namespace tarvo::sim
