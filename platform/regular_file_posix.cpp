// The POSIX side of regular_file.h: what stat(2) says a path is.
#include <sys/stat.h>

#include "platform/regular_file.h"

namespace tarvo {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status RefuseNonRegularPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return RequireRegularFile(st.st_mode, path);
}

}  // namespace tarvo
