#include "platform/temp_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file_io.h"

namespace tarvo {

namespace {

bool IsFolder(const char* path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string TempBaseFolder() {
    for (const char* name : {"TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (IsFolder(value))
            return value;
    }
    return "/tmp";
}

Expected<std::string> MakePrivateTempFolder(const std::string& prefix) {
    std::string base = TempBaseFolder();
    std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)  // mkdtemp creates the folder with mode 0700
        return OutputError("cannot create a temporary folder in " + base + ": " + ErrnoText(errno));
    return std::string(buffer.data());
}

}  // namespace tarvo
