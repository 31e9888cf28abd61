// Unscrambling the update package into a fresh temporary folder, and removing
// what was unpacked once the update is through.
#pragma once

#include <string>
#include <vector>

#include "package/model_keys.h"
#include "platform/expected.h"

namespace tarvo {

// Creates a new private temporary folder ("tmp" prefix, mode 0700) for one
// update run. An interrupt removes it with whatever is in it; the run removes
// it with RemoveUnpackedFiles.
Expected<std::string> MakeTempFolder();

// Writes the package's three entries into outputFolder under their stored
// names, each holding exactly the entry's bytes unscrambled with key. The
// table is checked before anything is written: a name that is not a plain
// file name, or data past the end of the package, fails the unpack. The
// entries go to new temporary files (pending outputs) that replace files of
// their names together at the end, so a failure or an interrupt leaves
// outputFolder as it was. Gives the paths of the files put in place, in table
// order, for RemoveUnpackedFiles. Errors writing the files are marked
// outputFailed.
Expected<std::vector<std::string>> UnpackPackage(const std::string& packagePath, const Key& key,
                                                 const std::string& outputFolder);

// Deletes the unpacked files, then the temporary folder (with anything left
// inside it; nothing when tempFolder is empty); errors ignored.
void RemoveUnpackedFiles(const std::vector<std::string>& files, const std::string& tempFolder);

// Full output paths are limited to this many characters.
inline constexpr std::size_t kMaxPathLength = 255;

}  // namespace tarvo
