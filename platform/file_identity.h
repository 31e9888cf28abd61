// Whether two paths name one file, told by the file itself (its device and
// inode number) rather than by the text of the paths: "./a" and "a", a hard
// link and a symbolic link all count as the file they lead to. A path that
// names no file yet is told by the folder it would be created in and its name
// there, so two outputs that do not exist yet are one file when writing them
// would make one file.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/expected.h"

namespace tarvo {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Empty for an existing file; for a file not made yet, its name in the
    // folder that device and inode then identify.
    std::string name;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file path names, following symbolic links (a link whose
// target does not exist yet stands for that target). Nothing when the path
// cannot be told: its folder does not exist or cannot be searched.
std::optional<FileIdentity> FileIdentityOf(const std::string& path);

// Whether a and b name one file (false when either cannot be told).
bool IsSameFile(const std::string& a, const std::string& b);

// Refuses, before anything is written, an output that is one of the inputs
// ("the output b.wav is the input ./b.wav: choose another output name") or
// that is another output ("the outputs o and ./o are one file: choose another
// output name"). The paths are named as given.
Status CheckOutputsStandApart(std::span<const std::string> inputs,
                              std::span<const std::string> outputs);

}  // namespace tarvo
