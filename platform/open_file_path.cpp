/*
 * Builds a /proc path for an open descriptor, or returns the caller's fallback when that entry
 * cannot be reached.
 */
#include "platform/open_file_path.h"

#include <sys/stat.h>

namespace tarvo {

std::string PathOfOpenFile(int fd, const std::string& fallbackPath) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat st {};
    if (fd < 0 || ::stat(path.c_str(), &st) != 0)
        return fallbackPath;
    return path;
}

}  // namespace tarvo
