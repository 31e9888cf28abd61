// Who may read and change a file, as POSIX permissions tell it: for files
// that must stay private (the model key file).
#pragma once

#include <optional>
#include <string>

#include "platform/expected.h"

namespace tarvo {

struct FileAccess {
    unsigned mode = 0;      // st_mode: the permission bits say who may read and write
    unsigned ownerUid = 0;  // the file's owner
    unsigned ourUid = 0;    // the user this program runs as (effective)
};

// The access of the file open at fd. Nothing on a system that keeps no POSIX
// permissions (Windows, whose access lists are not checked yet).
Expected<std::optional<FileAccess>> FileAccessOf(int fd, const std::string& path);

}  // namespace tarvo
