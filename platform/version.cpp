#include "platform/version.h"

namespace tarvo {

// TARVO_VERSION comes from the build (platform/CMakeLists.txt), set on this
// file alone so that a new version rebuilds one file.
std::string_view ProgramVersion() {
    return TARVO_VERSION;
}

}  // namespace tarvo
