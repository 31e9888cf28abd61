// One update at a time per device: an exclusive lock on a file named after
// the device, in a folder private to the user.
//
//   DeviceLockAttempt attempt = TryLockDevice("/dev/ttyUSB0");
//   if (attempt.state != DeviceLockState::kTaken) ...;  // attempt.message says why
//   ...                                                  // talk to the device
//   // the lock goes with attempt.lock
//
// The lock is flock(LOCK_EX) on the file, so the kernel lets it go when its
// holder ends in any way: a killed run leaves at most a file that the next
// run takes over. While held, the file holds the holder's process id as text,
// which a refused run reads to say who is busy with the device.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo {

// A held device lock; released (and its file removed) when destroyed.
class DeviceLock {
  public:
    DeviceLock() = default;
    DeviceLock(UniqueFd folder, UniqueFd file, std::string name);
    DeviceLock(DeviceLock&&) noexcept = default;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    ~DeviceLock();

    bool held() const { return file_.valid(); }
    // Lets the lock go now.
    void Release();

  private:
    UniqueFd folder_;
    UniqueFd file_;
    std::string name_;  // the file's name in folder_
};

enum class DeviceLockState {
    kTaken,
    kBusy,    // another process (or another lock in this one) holds it
    kFailed,  // the lock folder or file cannot be used
};

struct DeviceLockAttempt {
    DeviceLockState state = DeviceLockState::kFailed;
    DeviceLock lock;      // held when kTaken
    pid_t ownerPid = 0;   // kBusy: the holder's process id; 0 when it could not be read
    std::string message;  // kBusy, kFailed: what to tell the user
};

// Tries once to take the lock of a device; never waits for it to be free.
// identity names the device by the path it is reached through (a socket or a
// serial device); an existing path is resolved first, so two names of one
// device share one lock.
DeviceLockAttempt TryLockDevice(const std::string& identity);

// The folder the lock files live in: tarvo-<uid> in $XDG_RUNTIME_DIR when
// that is set, else in /tmp.
std::string DeviceLockFolder();

// Makes DeviceLockFolder() if it is missing (mode 0700) and opens it, refusing
// a folder that is a symbolic link, not a folder, owned by another user or open
// to others: each would let another user see or spoil the locks.
Expected<UniqueFd> OpenDeviceLockFolder();

// The lock file's name for a device identity: the path with "/" as "_" and
// every byte other than a letter, digit, "." or "-" as "%XX", so distinct
// identities never share a file; long names keep their end and a hash of the
// whole.
std::string DeviceLockFileName(const std::string& identity);

}  // namespace tarvo
