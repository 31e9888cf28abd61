// Unscrambling the update package into a fresh temporary folder, and removing
// what was unpacked once the update is through.
#pragma once

#include <string>
#include <vector>

#include "package/model_keys.h"
#include "platform/expected.h"

namespace tarvo {

// Creates a new private temporary folder ("tmp" prefix, mode 0700) and
// records it for RemoveUnpackedFiles.
Expected<std::string> MakeTempFolder();

// Writes the package's three entries into outputFolder under their stored
// names, each holding exactly the entry's bytes unscrambled with key. The
// table is checked before anything is written: a name that is not a plain
// file name, or data past the end of the package, fails the unpack. Files
// created are recorded for RemoveUnpackedFiles, also when the unpack fails.
Status UnpackPackage(const std::string& packagePath, const Key& key,
                     const std::string& outputFolder);

// Deletes the recorded unpacked files and the temporary folder; errors ignored.
void RemoveUnpackedFiles();

// The files and folder RemoveUnpackedFiles would remove.
const std::vector<std::string>& UnpackedFiles();
const std::string& CurrentTempFolder();

// Full output paths are limited to this many characters.
inline constexpr std::size_t kMaxPathLength = 255;

}  // namespace tarvo
