// Which update package tarvo-cli update uses, and why one cannot be used
// before anything is unpacked: every message names the path tried.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"

namespace tarvo::cli {

// Where the package is looked for when --package is not given: qmzt.dll in
// the working folder, then beside the program.
std::vector<std::string> DefaultPackagePaths(const std::string& programFolder);

// The package to use: the path given, else the first default path that
// exists, else an error that names every path tried and says how to name one.
Expected<std::string> ChoosePackage(const std::string& given, const std::string& programFolder);

// Fails, naming the path, when the package is missing ("the update package
// PATH is missing; ...") or cannot be read ("the update package cannot be
// read: PATH: not a regular file (it is a folder); ...").
Status CheckPackageReadable(const std::string& path);

}  // namespace tarvo::cli
