// The POSIX side of pending_outputs_system.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_io.h"
#include "platform/pending_outputs_system.h"

namespace tarvo::pending_system {

namespace {

Error Reason(int error) {
    return Error{ErrnoText(error)};
}

}  // namespace

Expected<UniqueFd> CreateNewFile(const std::string& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return Reason(errno);
    return UniqueFd(fd);
}

Expected<UniqueFd> CreateNewTempFile(std::string& pathTemplate) {
    int fd = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
    if (fd < 0)
        return Reason(errno);
    // mkostemp makes the file 0600; give it the permissions an ordinary new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return UniqueFd(fd);
}

Status CreatePrivateFolder(std::string& pathTemplate) {
    if (::mkdtemp(pathTemplate.data()) == nullptr)  // mode 0700
        return Reason(errno);
    return {};
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

void RemoveFolderWithFiles(const std::string& folder) {
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

// A file already at to is exchanged with the new one, so the old file waits
// under the temporary name until the commit is through.
Status SwapIn(const std::string& from, const std::string& to, std::string& replaced) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        const bool exists = ::lstat(to.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            return Reason(EISDIR);
        replaced = exists ? from : std::string();
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                        exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
            return {};
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without exchange: a plain rename, which cannot
            // bring a replaced file back.
            replaced.clear();
            if (::rename(from.c_str(), to.c_str()) != 0)
                return Reason(errno);
            return {};
        }
        if (errno != EEXIST && errno != ENOENT)
            return Reason(errno);
        // Something appeared at to, or went, since the look: look again.
    }
    return Reason(errno);
}

void SwapOut(const std::string& from, const std::string& to, const std::string& replaced) {
    if (!replaced.empty())
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    else
        ::rename(to.c_str(), from.c_str());
}

}  // namespace tarvo::pending_system
