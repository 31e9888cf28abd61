/*
 * Picks the base folder from the environment at each call and passes a name pattern inside it to
 * CreatePendingFolder, whose result or error goes back to the caller unchanged.
 */
#include "platform/temp_folder.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/pending_outputs.h"

namespace tarvo {

namespace {

bool IsFolder(const char* path) {
    struct stat st {};
    // Null, from an unset variable, must be ruled out before the pointer is read.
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
    return CreatePendingFolder(base + "/" + prefix + "XXXXXX", "a temporary folder in " + base);
}

}  // namespace tarvo
