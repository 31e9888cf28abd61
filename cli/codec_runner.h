// Runs the codec library's Encoder or Decoder over pairs of files within one
// load of the library, so that the codec state chains from file to file
// exactly as it does in the voice tool.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarvo::cli {

enum class CodecEntry { kEncoder, kDecoder };

// Loads libVoxa100 by name (beside the program first) and calls the entry
// once per (input, output) pair with option ("-4", "-3" or "-2"). Stops at the
// first failure, printing the library's report text on stderr. Returns the
// exit code.
int RunCodecPairs(CodecEntry entry, const std::string& option,
                  const std::vector<std::string>& files);

// The library's file name.
inline constexpr const char* kCodecLibraryName = "libVoxa100.so";

}  // namespace tarvo::cli
