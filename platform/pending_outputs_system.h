// The system calls behind pending_outputs.cpp, one file per system
// (pending_outputs_posix.cpp, pending_outputs_win.cpp). Failures carry the
// system's reason alone ("File exists"); the caller names the file.
#pragma once

#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo::pending_system {

// A new file for writing: never an existing name, never through a link.
Expected<UniqueFd> CreateNewFile(const std::string& path, unsigned mode);

// A new file named from a template ending in "XXXXXX" (replaced with random
// characters), with the permissions an ordinary new file gets.
Expected<UniqueFd> CreateNewTempFile(std::string& pathTemplate);

// A new folder named from a template ending in "XXXXXX" that only the
// current user can enter.
Status CreatePrivateFolder(std::string& pathTemplate);

void RemoveFile(const std::string& path);
// Removes the files directly inside folder, then folder itself.
void RemoveFolderWithFiles(const std::string& folder);

// Puts the new file from in place at to. A file already at to is kept aside
// until the commit is through: replaced names where it waits (empty when there
// was none), so SwapOut can bring it back. A folder at to is never replaced.
Status SwapIn(const std::string& from, const std::string& to, std::string& replaced);
// Undoes SwapIn: the new file goes back to from, the replaced one to to.
void SwapOut(const std::string& from, const std::string& to, const std::string& replaced);

}  // namespace tarvo::pending_system
