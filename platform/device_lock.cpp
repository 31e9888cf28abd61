#include "platform/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/file_io.h"

namespace tarvo {

namespace {

// Lock files longer than this keep their end and a hash (NAME_MAX is 255).
constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kKeptNameEnd = 160;
// A holder writes its pid right after it takes the lock; a refused run that
// finds no live pid yet looks again this often, this long apart, before it
// says busy without one.
constexpr int kPidReadAttempts = 50;
constexpr useconds_t kPidReadPauseUs = 2000;
// A lock file removed by a holder that let go just as it was opened is
// opened again; this bounds those rounds.
constexpr int kOpenAttempts = 10;

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

Error FolderError(const std::string& folder, const std::string& why) {
    return Error{"cannot lock the device: the lock folder " + folder + " " + why};
}

// Whether the name in folder still is the file open as fd, so that a lock
// taken on it guards the file a later run will open.
bool StillLinked(int folder, const std::string& name, int fd) {
    struct stat open {
    }, linked{};
    if (::fstat(fd, &open) != 0 || open.st_nlink == 0)
        return false;
    if (::fstatat(folder, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return open.st_dev == linked.st_dev && open.st_ino == linked.st_ino;
}

pid_t ReadPid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value <= 0 || value > INT_MAX)
        return 0;
    return static_cast<pid_t>(value);
}

bool ProcessAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The holder's pid. A holder that has just taken the lock may not have
// written it yet, and the file may still name an earlier holder that ended.
pid_t OwnerPid(int fd) {
    for (int attempt = 0; attempt < kPidReadAttempts; ++attempt) {
        const pid_t pid = ReadPid(fd);
        if (pid > 0 && ProcessAlive(pid))
            return pid;
        ::usleep(kPidReadPauseUs);
    }
    return 0;
}

Status WritePid(int fd, const std::string& name) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return OutputError("cannot lock the device: cannot write the lock file " + name + ": " +
                           ErrnoText(errno));
    return Status::Ok();
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

DeviceLockAttempt Failed(std::string message) {
    DeviceLockAttempt attempt;
    attempt.state = DeviceLockState::kFailed;
    attempt.message = std::move(message);
    return attempt;
}

std::string ResolvedIdentity(const std::string& identity) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(identity.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : identity;
}

}  // namespace

DeviceLock::DeviceLock(UniqueFd folder, UniqueFd file, std::string name)
    : folder_(std::move(folder)), file_(std::move(file)), name_(std::move(name)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        Release();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
    }
    return *this;
}

DeviceLock::~DeviceLock() {
    Release();
}

void DeviceLock::Release() {
    if (!file_.valid())
        return;
    // Removed while still held, so no run can take a lock on a file that is
    // about to go; one that opened it just before sees it gone and opens anew.
    if (StillLinked(folder_.get(), name_, file_.get()))
        ::unlinkat(folder_.get(), name_.c_str(), 0);
    file_.reset();
    folder_.reset();
}

std::string DeviceLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime && *runtime ? runtime : "/tmp";
    return base + "/tarvo-" + std::to_string(::geteuid());
}

Expected<UniqueFd> OpenDeviceLockFolder() {
    const std::string folder = DeviceLockFolder();
    const bool created = ::mkdir(folder.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        return FolderError(folder, "cannot be created: " + ErrnoText(errno) +
                                       " (XDG_RUNTIME_DIR must name an existing folder of yours,"
                                       " or be unset)");
    struct stat linkInfo {};
    if (::lstat(folder.c_str(), &linkInfo) != 0)
        return FolderError(folder, "cannot be read: " + ErrnoText(errno));
    if (S_ISLNK(linkInfo.st_mode))
        return FolderError(folder, "is a symbolic link; remove it (rm " + folder + ")");
    if (!S_ISDIR(linkInfo.st_mode))
        return FolderError(folder, "is not a folder; remove it (rm " + folder + ")");
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return FolderError(folder, "cannot be opened: " + ErrnoText(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_dev != linkInfo.st_dev ||
        info.st_ino != linkInfo.st_ino)
        return FolderError(folder, "changed while it was opened; try again");
    if (info.st_uid != ::geteuid())
        return FolderError(folder, "belongs to uid " + std::to_string(info.st_uid) +
                                       ", not to you (uid " + std::to_string(::geteuid()) +
                                       "); set XDG_RUNTIME_DIR to a folder of your own");
    // A folder made just now may have lost bits to the umask; it is ours to set.
    if (created && ::fchmod(fd.get(), 0700) != 0)
        return FolderError(folder, "cannot be made private: " + ErrnoText(errno));
    if (!created && (info.st_mode & 077) != 0)
        return FolderError(folder, "has mode " + OctalMode(info.st_mode) +
                                       " and is open to others; make it private (chmod 700 " +
                                       folder + ") or remove it");
    return fd;
}

std::string DeviceLockFileName(const std::string& identity) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : identity) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (plain) {
            name += static_cast<char>(c);
        } else if (c == '/') {
            name += '_';
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    if (name.size() > kMaxNameLength) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx",
                      static_cast<unsigned long long>(Fnv1a(identity)));
        name = name.substr(name.size() - kKeptNameEnd) + "-" + hash;
    }
    return name + ".lock";
}

// Above the complexity ceiling: open, check and lock in one retry loop, each failure with its own
// text, so a lock file removed under it is simply tried again.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
DeviceLockAttempt TryLockDevice(const std::string& identity) {
    auto folder = OpenDeviceLockFolder();
    if (!folder)
        return Failed(folder.error().message);
    const std::string name = DeviceLockFileName(ResolvedIdentity(identity));
    const std::string path = DeviceLockFolder() + "/" + name;
    for (int round = 0; round < kOpenAttempts; ++round) {
        // O_NONBLOCK: a FIFO put in the lock file's place is refused, not waited on.
        UniqueFd file(::openat(folder->get(), name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
        if (!file.valid())
            return Failed("cannot lock the device: cannot open the lock file " + path + ": " +
                          ErrnoText(errno));
        struct stat info {};
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return Failed("cannot lock the device: the lock file " + path +
                          " is not a regular file; remove it");
        // One made under a narrow umask could not be opened again by the next run.
        if ((info.st_mode & 0777) != 0600 && ::fchmod(file.get(), 0600) != 0)
            return Failed("cannot lock the device: cannot set the mode of " + path + ": " +
                          ErrnoText(errno));
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            if (!StillLinked(folder->get(), name, file.get()))
                continue;  // its holder let go and removed it as it was opened
            if (auto st = WritePid(file.get(), path); !st)
                return Failed(st.error().message);
            DeviceLockAttempt attempt;
            attempt.state = DeviceLockState::kTaken;
            attempt.lock = DeviceLock(std::move(*folder), std::move(file), name);
            return attempt;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return Failed("cannot lock the device: cannot lock " + path + ": " + ErrnoText(errno));
        if (!StillLinked(folder->get(), name, file.get()))
            continue;
        DeviceLockAttempt attempt;
        attempt.state = DeviceLockState::kBusy;
        attempt.ownerPid = OwnerPid(file.get());
        attempt.message = "device is busy: another update is running";
        if (attempt.ownerPid > 0)
            attempt.message += " (pid " + std::to_string(attempt.ownerPid) + ")";
        return attempt;
    }
    return Failed("cannot lock the device: the lock file " + path + " keeps changing; try again");
}

}  // namespace tarvo
