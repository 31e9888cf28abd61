// The text of the model key settings file:
//
//   # comment
//   key N HEX           key string N (0-19): 15 printable characters as 30 hex digits
//   model N KEY ANSWER  model N (0-10): indices of its model key and answer value
//   mix HEX             the mixing table: 256 bytes as 512 hex digits
//
// Every entry appears exactly once and the 20 key strings all differ.
#pragma once

#include <string>
#include <string_view>

#include "package/model_key_table.h"
#include "platform/expected.h"

namespace tarvo {

// Parses the settings file's text. Errors name the file and the line, never a value.
Expected<ModelKeyTable> ParseModelKeyFile(std::string_view text, const std::string& fileName);

// Formats a table as a settings file (used to make the shipped file).
std::string FormatModelKeyFile(const ModelKeyTable& table);

}  // namespace tarvo
