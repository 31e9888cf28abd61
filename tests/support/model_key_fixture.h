// Model keys for tests: a table made here, and the shipped settings file.
#pragma once

#include <string>

#include "package/model_keys.h"

namespace tarvo::testing {

// A valid table: key string i is "test-key-%02d.." (15 characters) and model
// row i pairs key string i with key string 19 - i.
ModelKeyTable MakeTestKeyTable();

// The settings file shipped with the project.
std::string ShippedModelKeyFile();

}  // namespace tarvo::testing
