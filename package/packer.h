// Making an update package: the inverse of the unpacker, for whoever builds
// packages for a model.
#pragma once

#include <array>
#include <string>

#include "package/model_keys.h"
#include "package/package_format.h"
#include "platform/expected.h"

namespace tarvo {

struct PackInput {
    std::string name;  // the entry name stored in the package
    std::string path;  // the file whose bytes become the entry's data
};

// Writes a package of three entries scrambled with key. The package appears
// under packagePath only when it is complete. A packagePath that is one of
// the inputs (the same file by any path) is refused before anything is read.
Status PackPackage(const std::string& packagePath, const Key& key,
                   const std::array<PackInput, kPackageEntryCount>& inputs);

}  // namespace tarvo
