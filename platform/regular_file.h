// Inputs are read only from regular files. A named pipe, socket, device or
// folder given where a file is read would block the open or the reads (a
// named pipe waits for a writer), or never end (/dev/zero), so it is refused
// with a text that names the path and what it is.
#pragma once

#include <string>

#include "platform/expected.h"

namespace tarvo {

// What a file of this st_mode is, for a message: "a named pipe", "a folder".
std::string FileKindText(unsigned mode);

// Fails with "<path>: not a regular file (it is a named pipe); ..." unless
// mode (an st_mode) is a regular file's.
Status RequireRegularFile(unsigned mode, const std::string& path);

// Whether path names a folder (links followed).
bool IsFolder(const std::string& path);

// Fails when path names something that exists and is not a regular file,
// without opening it. A path that does not exist passes: opening it reports
// that.
Status RefuseNonRegularPath(const std::string& path);

}  // namespace tarvo
