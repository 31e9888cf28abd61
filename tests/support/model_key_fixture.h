// Model keys for tests: a table made here, and the shipped settings file.
#pragma once

#include <string>

#include "package/model_key_file.h"

namespace tarvo::testing {

// A valid table: key string i is "A-test-key-00-x", "B-test-key-01-x", ...
// (15 characters, differing from the first byte on) and model
// row i pairs key string i with key string 19 - i.
ModelKeyTable MakeTestKeyTable();

// The settings file shipped with the project, as the build puts it beside
// the programs (private to its owner).
std::string ShippedModelKeyFile();

}  // namespace tarvo::testing
