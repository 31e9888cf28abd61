// The POSIX side of file_identity.h: device and inode numbers.
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarvo {

namespace {

// As many links as the system itself follows before it gives up (ELOOP).
constexpr int kMaxLinkSteps = 40;

FileIdentity IdentityOf(const struct stat& st, std::string name = {}) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino), std::move(name)};
}

struct PathParts {
    std::string folder;  // "." when the path has none
    std::string name;
};

// The folder part of a path and its last name.
PathParts SplitPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {std::string(1, '.'), path};
    return {slash == 0 ? std::string(1, '/') : path.substr(0, slash), path.substr(slash + 1)};
}

// The target of the symbolic link at path, relative targets taken from the
// link's own folder; empty when it cannot be read.
std::string LinkTarget(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string target(buffer.data(), static_cast<std::size_t>(n));
            if (target.empty() || target[0] == '/')
                return target;
            return SplitPath(path).folder + "/" + target;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<FileIdentity> FileIdentityOf(const std::string& path) {
    std::string current = path;
    for (int step = 0; step <= kMaxLinkSteps && !current.empty(); ++step) {
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0)
            return IdentityOf(st);
        if (errno != ENOENT)
            return std::nullopt;
        // A symbolic link to nothing yet: writing through it makes its target.
        struct stat link {};
        if (::lstat(current.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            current = LinkTarget(current);
            continue;
        }
        const PathParts parts = SplitPath(current);
        if (parts.name.empty() || parts.name == "." || parts.name == "..")
            return std::nullopt;
        struct stat folderStat {};
        if (::stat(parts.folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
            return std::nullopt;
        return IdentityOf(folderStat, parts.name);
    }
    return std::nullopt;
}

}  // namespace tarvo
