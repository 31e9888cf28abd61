// The command edog-sim runs with its emulated USB device attached
// ("edog-sim --usb-emulation -- COMMAND ARGS..."): started with the variables
// that lead it to the device, watched through a pidfd the event loop polls,
// and stopped (SIGTERM, then SIGKILL after a bounded wait) when the simulator
// stops first. Its stdin is /dev/null: the simulator's own stdin keeps its
// control lines; stdout and stderr are shared.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo::sim {

class CommandChild {
  public:
    // Runs argv[0] (searched in PATH) with this process's environment and
    // env over it.
    static Expected<CommandChild> Start(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env);
    CommandChild(CommandChild&& other) noexcept;
    CommandChild& operator=(CommandChild&&) = delete;
    ~CommandChild();  // Stop()s a command still running

    pid_t pid() const { return pid_; }
    // Readable once the command has ended.
    int pidfd() const { return pidfd_.get(); }
    // The exit status as a shell gives it (the code, or 128 + the signal),
    // once the command has ended; nothing while it runs.
    std::optional<int> Reap();
    // Ends the command: SIGTERM, up to stopWaitMs for it to end, then SIGKILL.
    // Returns its exit status.
    int Stop(int stopWaitMs = 5000);

  private:
    CommandChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    std::optional<int> status_;
};

}  // namespace tarvo::sim
