// What the program is making and has not finished: temporary files before
// their rename, the decrypted images of an update, the outputs of a run whose
// later steps may still fail. When the program is interrupted,
// RemovePendingOutputsForExit deletes them all before it exits, so only a
// SIGKILL can leave one behind.
//
// An entry is created and registered in one step under one lock, and the
// clean-up for exit keeps that lock until the program has ended, so no entry
// can appear after the clean-up ran.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo {

// Creates a new file for writing, never an existing name and never through a
// symbolic link, and registers it.
Expected<UniqueFd> CreatePendingFile(const std::string& path, unsigned mode = 0666);

// Creates a new file from a template whose last six characters are "XXXXXX"
// (replaced with the name made), with the permissions an ordinary new file
// gets, and registers it. A failure says "cannot create <target>: <reason>".
Expected<UniqueFd> CreatePendingTempFile(std::string& pathTemplate, const std::string& target);

// Creates a new folder only its user can enter (mode 0700) from a template
// ending in "XXXXXX" and registers it. Removing it removes the files directly
// inside it first. A failure says "cannot create <target>: <reason>".
Expected<std::string> CreatePendingFolder(std::string pathTemplate, const std::string& target);

// Registers a path the program has just made by other means.
void AddPendingOutput(const std::string& path);

// Puts pending files in place by renaming each (from, to) pair, all under the
// lock, and stops tracking them: the outputs of a run appear together. A file
// already at a target is replaced; a folder is not. When a rename fails, the
// ones already made are undone (each new file back under its temporary name,
// still pending, each replaced file back in place) and the error names the
// file.
Status CommitPendingFiles(std::span<const std::pair<std::string, std::string>> renames);

// Stops tracking path: it is complete and stays.
void ForgetPendingOutput(const std::string& path);

// Removes path (a file, or a registered folder with the files directly inside
// it) and stops tracking it. Errors are ignored.
void RemovePendingOutput(const std::string& path);

// Whether path is tracked.
bool IsPendingOutput(const std::string& path);

// Removes every pending output, newest first, then keeps every later
// creation, commit or removal waiting until the program exits. For the
// interrupt handling of a program that is about to end.
void RemovePendingOutputsForExit();

}  // namespace tarvo
