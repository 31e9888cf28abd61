#include "sim/socket_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_io.h"

namespace tarvo::sim {
namespace {

// A holder that removed the file as we opened it leaves us a lock on a file
// no one else can find; so many attempts are never needed.
constexpr int kAttempts = 8;

// The pid the holder wrote into the lock file, or empty.
std::string ReadHolder(int fd) {
    char text[24] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return {};
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    if (pid <= 0 || (end && *end != '\n' && *end != '\0'))
        return {};
    return std::to_string(pid);
}

// A holder writes its pid right after it takes the lock, so a simulator
// started at the same instant looks a few times (at most 0.1 s) before it
// gives up on naming it.
std::string HolderOf(int fd) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (std::string holder = ReadHolder(fd); !holder.empty())
            return holder;
        ::usleep(2000);
    }
    return {};
}

}  // namespace

Expected<SocketLock> SocketLock::Acquire(const std::string& socketPath) {
    const std::string path = socketPath + ".lock";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid())
            return Error{"cannot create the lock file " + path + ": " + ErrnoText(errno)};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return Error{"cannot lock " + path + ": " + ErrnoText(errno)};
            std::string holder = HolderOf(fd.get());
            return Error{"another edog-sim" + (holder.empty() ? "" : " (pid " + holder + ")") +
                         " already serves " + socketPath + " (it holds " + path +
                         "); stop it or choose another socket path"};
        }
        // The lock counts only while the path still names the file we locked:
        // a holder that just ended removed it, and a newcomer may have made a
        // new one.
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd.get(), &locked) != 0)
            return Error{"cannot lock " + path + ": " + ErrnoText(errno)};
        if (::lstat(path.c_str(), &named) != 0 || named.st_dev != locked.st_dev ||
            named.st_ino != locked.st_ino)
            continue;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd.get(), 0) != 0 ||
            ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
            return Error{"cannot write " + path + ": " + ErrnoText(errno)};
        return SocketLock(path, std::move(fd), locked.st_dev, locked.st_ino);
    }
    return Error{"cannot lock " + path + ": it keeps being replaced"};
}

SocketLock::~SocketLock() {
    if (!fd_.valid())
        return;
    struct stat named {};
    if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_)
        ::unlink(path_.c_str());
    fd_.reset();
}

}  // namespace tarvo::sim
