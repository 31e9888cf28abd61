// Runs the codec library's Encoder or Decoder over pairs of files within one
// load of the library, so that the codec state chains from file to file
// exactly as it does in the voice tool.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"

namespace tarvo::cli {

enum class CodecEntry { kEncoder, kDecoder };

// Loads libVoxa100 by name (beside the program first) and calls the entry
// once per (input, output) pair with option ("-4", "-3" or "-2"). Before
// anything is written it refuses an output that is an input or another output
// (by the file, not the spelling of its path). Each output is coded into a
// temporary file beside it, and all outputs are put in place together after
// the last pair: a failure (printed on stderr, with the library's report
// text) or an interrupt leaves no output, and older files of the same names
// stay as they were. Returns the exit code.
int RunCodecPairs(CodecEntry entry, const std::string& option,
                  const std::vector<std::string>& files);

// The library's file name: libVoxa100.so, or Voxa100.dll on Windows.
inline constexpr const char* kCodecLibraryName = TARVO_SHARED_LIBRARY_FILE("Voxa100");

}  // namespace tarvo::cli
