#include "platform/pending_file_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    files_.push_back({temp, target});
    return files_.size() - 1;
}

Expected<UniqueFd> PendingFileGroup::OpenForWriting(std::size_t k) const {
    const File& file = files_[k];
    const int fd = ::open(file.temp.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return OutputError("cannot write " + file.target + ": " + ErrnoText(errno));
    return UniqueFd(fd);
}

Status PendingFileGroup::Sync(std::size_t k) const {
    auto fd = OpenForWriting(k);
    if (!fd)
        return fd.error();
    if (::fsync(fd->get()) != 0 && errno != EINVAL)
        return OutputError("cannot write " + files_[k].target + ": " + ErrnoText(errno));
    return {};
}

Status PendingFileGroup::Commit(std::span<const std::size_t> keep) {
    std::vector<std::pair<std::string, std::string>> renames;
    for (std::size_t k : keep)
        renames.emplace_back(files_[k].temp, files_[k].target);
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
