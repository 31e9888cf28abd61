// One device per socket path: an exclusive lock on "<socket>.lock", taken
// before the socket is placed (or a stale one replaced) and held for the
// device's whole run, attached or not. Two simulators started at the same
// instant on one path: one gets the lock and serves, the other is told who
// holds it.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo::sim {

class SocketLock {
  public:
    // Takes the lock without waiting and writes our pid into the file. Fails
    // with "another edog-sim (pid N) already serves <socket>; ..." while
    // another process holds it.
    static Expected<SocketLock> Acquire(const std::string& socketPath);

    SocketLock(SocketLock&& other) noexcept = default;
    SocketLock& operator=(SocketLock&&) = delete;
    // Removes the lock file (while it is still ours) and lets go of the lock.
    ~SocketLock();

    const std::string& path() const { return path_; }

  private:
    SocketLock(std::string path, UniqueFd fd, dev_t device, ino_t inode)
        : path_(std::move(path)), fd_(std::move(fd)), device_(device), inode_(inode) {}

    std::string path_;
    UniqueFd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace tarvo::sim
