/*
 * Puts the type bits of an st_mode into words and builds the refusal that names a path and its
 * kind. Callers pass the mode in, so nothing here opens or looks up a file.
 */
#include "platform/regular_file.h"

#include <sys/stat.h>

namespace tarvo {

std::string FileKindText(unsigned mode) {
    // The mask drops the permission bits, so S_IFREG | 0644 compares as S_IFREG.
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a named pipe";
#ifdef S_IFSOCK  // not on Windows
        case S_IFSOCK:
            return "a socket";
#endif
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "not a file";
    }
}

Status RequireRegularFile(unsigned mode, const std::string& path) {
    if (S_ISREG(mode))
        return {};
    return Error{path + ": not a regular file (it is " + FileKindText(mode) +
                 "); give the path of a file"};
}

}  // namespace tarvo
