#include "platform/pending_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/file_io.h"

namespace tarvo {

namespace {

struct PendingEntry {
    std::string path;
    bool folder = false;
};

// The program's one list: an interrupt ends the whole program, so what it
// must clean up is the program's, not one operation's.
struct Registry {
    std::mutex mutex;
    std::vector<PendingEntry> entries;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

void RemoveFolderContents(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

void RemoveEntry(const PendingEntry& entry) {
    if (entry.folder) {
        RemoveFolderContents(entry.path);
        ::rmdir(entry.path.c_str());
    } else {
        ::unlink(entry.path.c_str());
    }
}

// With the registry locked.
void Forget(Registry& registry, const std::string& path) {
    auto& entries = registry.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const PendingEntry& e) { return e.path == path; }),
                  entries.end());
}

// Puts the new file from in place at to. A file already at to is exchanged
// with it, so the old file waits under the temporary name (and can be put
// back) until the commit is through; swapped tells which was done. A folder
// at to is never replaced. Returns 0, or -1 with errno set.
int SwapIn(const std::string& from, const std::string& to, bool& swapped) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        const bool exists = ::lstat(to.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        swapped = exists;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                        exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without exchange: a plain rename, which cannot
            // bring a replaced file back.
            swapped = false;
            return ::rename(from.c_str(), to.c_str());
        }
        if (errno != EEXIST && errno != ENOENT)
            return -1;
        // Something appeared at to, or went, since the look: look again.
    }
    return -1;
}

// Undoes SwapIn: the new file goes back to from, the old one back to to.
void SwapOut(const std::string& from, const std::string& to, bool swapped) {
    if (swapped)
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    else
        ::rename(to.c_str(), from.c_str());
}

}  // namespace

Expected<UniqueFd> CreatePendingFile(const std::string& path, unsigned mode) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return OutputError("cannot create " + path + ": " + ErrnoText(errno));
    registry.entries.push_back({path, false});
    return UniqueFd(fd);
}

Expected<UniqueFd> CreatePendingTempFile(std::string& pathTemplate, const std::string& target) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    int fd = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
    if (fd < 0)
        return OutputError("cannot create " + target + ": " + ErrnoText(errno));
    // mkostemp makes the file 0600; give it the permissions an ordinary new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    registry.entries.push_back({pathTemplate, false});
    return UniqueFd(fd);
}

Expected<std::string> CreatePendingFolder(std::string pathTemplate, const std::string& target) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (::mkdtemp(pathTemplate.data()) == nullptr)  // mode 0700
        return OutputError("cannot create " + target + ": " + ErrnoText(errno));
    registry.entries.push_back({pathTemplate, true});
    return pathTemplate;
}

void AddPendingOutput(const std::string& path) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.entries.push_back({path, false});
}

Status CommitPendingFiles(std::span<const std::pair<std::string, std::string>> renames) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<bool> exchanged;
    for (const auto& [from, to] : renames) {
        bool swapped = false;
        if (SwapIn(from, to, swapped) != 0) {
            const int error = errno;
            // The outputs appear together or not at all: every new file goes
            // back to its temporary name and every old file back to its own.
            for (std::size_t k = exchanged.size(); k-- > 0;)
                SwapOut(renames[k].first, renames[k].second, exchanged[k]);
            return OutputError("cannot create " + to + ": " + ErrnoText(error));
        }
        exchanged.push_back(swapped);
    }
    for (std::size_t i = 0; i < renames.size(); ++i) {
        if (exchanged[i])
            ::unlink(renames[i].first.c_str());  // now the replaced file
        Forget(registry, renames[i].first);
    }
    return {};
}

void ForgetPendingOutput(const std::string& path) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    Forget(registry, path);
}

void RemovePendingOutput(const std::string& path) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto& entries = registry.entries;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const PendingEntry& e) { return e.path == path; });
    RemoveEntry(found != entries.end() ? *found : PendingEntry{path, false});
    Forget(registry, path);
}

bool IsPendingOutput(const std::string& path) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return std::any_of(registry.entries.begin(), registry.entries.end(),
                       [&](const PendingEntry& e) { return e.path == path; });
}

void RemovePendingOutputsForExit() {
    Registry& registry = TheRegistry();
    // Never unlocked: the program ends next, and nothing may be created or
    // put in place after the clean-up.
    registry.mutex.lock();
    for (auto it = registry.entries.rbegin(); it != registry.entries.rend(); ++it)
        RemoveEntry(*it);
    registry.entries.clear();
}

}  // namespace tarvo
