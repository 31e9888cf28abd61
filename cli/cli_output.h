// How tarvo-cli reports: results on stdout, errors on stderr.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "package/model_key_store.h"
#include "platform/expected.h"

namespace tarvo::cli {

// Prints "tarvo-cli: MESSAGE" on stderr and returns the failure exit code.
int ReportFailure(const std::string& message);
inline int ReportFailure(const Error& error) {
    return ReportFailure(error.message);
}

// Prints "tarvo-cli: warning: MESSAGE" on stderr.
void ReportWarning(const std::string& message);

// Loads the model key settings into keys; prints why on failure and the key
// file's warnings (a file others can read), which also go to warnings when it
// is given.
bool LoadModelKeys(ModelKeyStore& keys, std::vector<std::string>* warnings = nullptr);

// Loads the model key settings and gives the model key of modelIndex; prints
// why when it cannot be had, and the key file's warnings.
std::optional<Key> LoadModelKeyFor(int modelIndex);

}  // namespace tarvo::cli
