// The list of pending outputs, the same on every system; the files and
// folders themselves are made and removed by pending_outputs_system.h.
#include "platform/pending_outputs.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/pending_outputs_system.h"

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

void RemoveEntry(const PendingEntry& entry) {
    if (entry.folder)
        pending_system::RemoveFolderWithFiles(entry.path);
    else
        pending_system::RemoveFile(entry.path);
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
    auto fd = pending_system::CreateNewFile(path, mode);
    if (!fd)
        return OutputError("cannot create " + path + ": " + fd.error().message);
    registry.entries.push_back({path, false});
    return fd;
}

Expected<UniqueFd> CreatePendingTempFile(std::string& pathTemplate, const std::string& target) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto fd = pending_system::CreateNewTempFile(pathTemplate);
    if (!fd)
        return OutputError("cannot create " + target + ": " + fd.error().message);
    registry.entries.push_back({pathTemplate, false});
    return fd;
}

Expected<std::string> CreatePendingFolder(std::string pathTemplate, const std::string& target) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (auto st = pending_system::CreatePrivateFolder(pathTemplate); !st)
        return OutputError("cannot create " + target + ": " + st.error().message);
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
    std::vector<std::string> replaced;
    for (const auto& [from, to] : renames) {
        std::string aside;
        if (auto st = pending_system::SwapIn(from, to, aside); !st) {
            // The outputs appear together or not at all: every new file goes
            // back to its temporary name and every old file back to its own.
            for (std::size_t k = replaced.size(); k-- > 0;)
                pending_system::SwapOut(renames[k].first, renames[k].second, replaced[k]);
            return OutputError("cannot create " + to + ": " + st.error().message);
        }
        replaced.push_back(std::move(aside));
    }
    for (std::size_t i = 0; i < renames.size(); ++i) {
        if (!replaced[i].empty())
            pending_system::RemoveFile(replaced[i]);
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
