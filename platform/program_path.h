// Where the running program lives.
#pragma once

#include <string>

namespace tarvo {

// The folder of the running executable, without a trailing separator; the
// current folder when it cannot be found.
std::string ProgramFolder();

}  // namespace tarvo
