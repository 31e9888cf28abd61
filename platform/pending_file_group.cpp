/*
 * Keeps a list of temporary files with their targets; callers pass the index from Add back to
 * write, sync and commit. The done flag marks entries already committed or removed, so the
 * destructor deletes just the rest.
 */
#include "platform/pending_file_group.h"

#include <utility>

#include "platform/file_io.h"
#include "platform/pending_outputs.h"

namespace tarvo {

PendingFileGroup::~PendingFileGroup() {
    for (const File& file : files_) {
        if (!file.done)
            RemovePendingOutput(file.temp);
    }
}

Expected<std::size_t> PendingFileGroup::Add(const std::string& target) {
    std::string temp = target + ".partXXXXXX";
    auto fd = CreatePendingTempFile(temp, target);
    if (!fd)
        return fd.error();
    // By now temp holds the name really made, since CreatePendingTempFile rewrites the template in
    // place.
    files_.push_back({temp, target});
    return files_.size() - 1;
}

Expected<UniqueFd> PendingFileGroup::OpenForWriting(std::size_t k) const {
    return OpenExistingForWriting(files_[k].temp, files_[k].target);
}

Status PendingFileGroup::Sync(std::size_t k) const {
    auto fd = OpenForWriting(k);
    if (!fd)
        return fd.error();
    return SyncToDisk(fd->get(), files_[k].target);
}

Status PendingFileGroup::Commit(std::span<const std::size_t> keep) {
    std::vector<std::pair<std::string, std::string>> renames;
    for (std::size_t k : keep)
        renames.emplace_back(files_[k].temp, files_[k].target);
    // Returning before any flag is set leaves the temporary files to the destructor.
    if (auto st = CommitPendingFiles(renames); !st)
        return st;
    for (std::size_t k : keep)
        files_[k].done = true;
    for (File& file : files_) {
        if (!file.done) {
            RemovePendingOutput(file.temp);
            file.done = true;
        }
    }
    return {};
}

}  // namespace tarvo
