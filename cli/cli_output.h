// How tarvo-cli reports: results on stdout, errors on stderr.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"

namespace tarvo::cli {

// Prints "tarvo-cli: MESSAGE" on stderr and returns the failure exit code.
int ReportFailure(const std::string& message);
inline int ReportFailure(const Error& error) {
    return ReportFailure(error.message);
}

// Prints "tarvo-cli: warning: MESSAGE" on stderr.
void ReportWarning(const std::string& message);

// Loads the model key settings and selects model index; prints why on failure
// and the key file's warnings (a file others can read), which also go to
// warnings when it is given.
bool LoadModelKeysFor(int modelIndex, std::vector<std::string>* warnings = nullptr);

}  // namespace tarvo::cli
