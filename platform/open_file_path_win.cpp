// The Windows side of open_file_path.h: the system offers no name that
// reaches an open file, so the file's own name is used. The interrupt's
// clean-up that could remove that name ends the program right after it, so
// a library writing through the name has no time to make the file again.
#include "platform/open_file_path.h"

namespace tarvo {

std::string PathOfOpenFile(int /*fd*/, const std::string& fallbackPath) {
    return fallbackPath;
}

}  // namespace tarvo
