// A second name for a file that is only read through it: how a file reaches a
// library that judges files by their names (the codec takes a file as a wave
// only when its path ends in a lower-case "wav").
#pragma once

#include <string>

#include "platform/expected.h"

namespace tarvo {

// Makes link a name that reads the file at target, replacing a file already
// at link. On POSIX a symbolic link to target's absolute path; on Windows,
// where symbolic links need a privilege, a hard link, or a copy when target
// lies on another volume. The error holds the system's reason alone.
Status LinkForReading(const std::string& target, const std::string& link);

}  // namespace tarvo
