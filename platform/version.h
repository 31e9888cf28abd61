// The version of Tarvo's programs: one number for the command-line tools and
// the window, taken from the build's project version.
#pragma once

#include <string_view>

namespace tarvo {

// "MAJOR.MINOR.PATCH", as the build's project declares it.
std::string_view ProgramVersion();

}  // namespace tarvo
