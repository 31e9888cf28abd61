// How tarvo-cli reports: results on stdout, errors on stderr.
#pragma once

#include <string>

#include "platform/expected.h"

namespace tarvo::cli {

// Prints "tarvo-cli: MESSAGE" on stderr and returns the failure exit code.
int ReportFailure(const std::string& message);
inline int ReportFailure(const Error& error) {
    return ReportFailure(error.message);
}

// Loads the model key settings and selects model index; prints why on failure.
bool LoadModelKeysFor(int modelIndex);

}  // namespace tarvo::cli
