#include "platform/pending_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    for (std::size_t i = 0; i < renames.size(); ++i) {
        const auto& [from, to] = renames[i];
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int error = errno;
            // The outputs appear together or not at all.
            for (std::size_t k = 0; k < i; ++k)
                ::unlink(renames[k].second.c_str());
            return OutputError("cannot create " + to + ": " + ErrnoText(error));
        }
    }
    for (const auto& [from, to] : renames)
        Forget(registry, from);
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
