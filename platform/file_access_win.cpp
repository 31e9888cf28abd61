// The Windows side of file_access.h: files there carry access lists, not
// POSIX permissions, and the model key file's list is not checked yet
// (docs/windows.md).
#include "platform/file_access.h"

namespace tarvo {

Expected<std::optional<FileAccess>> FileAccessOf(int /*fd*/, const std::string& /*path*/) {
    return std::optional<FileAccess>();
}

}  // namespace tarvo
