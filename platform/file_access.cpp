/*
 * Reads mode and owner from the open descriptor, whatever its path names by now; path only words
 * the error.
 */
#include "platform/file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace tarvo {

Expected<std::optional<FileAccess>> FileAccessOf(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    return std::optional<FileAccess>(FileAccess{st.st_mode, st.st_uid, ::geteuid()});
}

}  // namespace tarvo
