// The files one run makes, put in place together at its end. Each file is
// written into a temporary file beside its target ("TARGET.partXXXXXX", a
// pending output that an interrupt removes), by this program or by a library
// that opens files by name (through PathOfOpenFile). Commit puts the files
// the run keeps in place in one step; every other temporary file goes with the
// group. So a run that fails, stops or is interrupted leaves no file of its
// own, and older files of the same names stay as they were.
//
// Unlike AtomicFileWriter, the group keeps no descriptor open between writes
// (a run may make thousands of files) and syncs a file to disk only when asked.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo {

class PendingFileGroup {
  public:
    PendingFileGroup() = default;
    PendingFileGroup(const PendingFileGroup&) = delete;
    PendingFileGroup& operator=(const PendingFileGroup&) = delete;
    ~PendingFileGroup();  // removes every temporary file not committed

    // Creates an empty temporary file for target; returns its index.
    Expected<std::size_t> Add(const std::string& target);

    // Opens file k's temporary file for writing (at its start). It never
    // creates the file again: once an interrupt has removed it, this fails.
    Expected<UniqueFd> OpenForWriting(std::size_t k) const;

    // Flushes file k to disk, for a file that must survive a crash once it
    // is in place.
    Status Sync(std::size_t k) const;

    const std::string& TempPath(std::size_t k) const { return files_[k].temp; }
    const std::string& Target(std::size_t k) const { return files_[k].target; }
    std::size_t size() const { return files_.size(); }

    // Puts the files listed in keep in place together (a failure puts none
    // there) and removes the other temporary files.
    Status Commit(std::span<const std::size_t> keep);

  private:
    struct File {
        std::string temp;
        std::string target;
        bool done = false;  // committed or removed
    };
    std::vector<File> files_;
};

}  // namespace tarvo
