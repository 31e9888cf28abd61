// Plain file operations on descriptors, with errors as texts that name the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace tarvo {

// Describes errno for a message: "No such file or directory".
std::string ErrnoText(int error);

// Opens a regular file for reading. Anything else (a named pipe, socket,
// device or folder) is refused with "<path>: not a regular file (...)" without
// waiting on it (see platform/regular_file.h).
Expected<UniqueFd> OpenForReading(const std::string& path);

// Creates or truncates a file for writing without following a symbolic link
// at its last path component.
Expected<UniqueFd> CreateForWriting(const std::string& path, unsigned mode = 0666);

// Reads up to buffer.size() bytes, retrying short reads and EINTR; returns
// the count read (less than requested only at the end of the file).
Expected<std::size_t> ReadFully(int fd, std::span<std::uint8_t> buffer, const std::string& path);

// Writes every byte, retrying short writes and EINTR.
Status WriteFully(int fd, std::span<const std::uint8_t> data, const std::string& path);

// The size of an open file.
Expected<std::uint64_t> FileSizeOf(int fd, const std::string& path);

// Reads a whole regular file (refuses files above maxBytes).
Expected<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path,
                                                  std::uint64_t maxBytes = 1ull << 32);
// The same for a file already open (from its current offset), for callers
// that look at the open file first.
Expected<std::vector<std::uint8_t>> ReadWholeFile(int fd, const std::string& path,
                                                  std::uint64_t maxBytes = 1ull << 32);

// Writes a file through a temporary file in the same folder ("NAME.partXXXXXX")
// that is renamed over the target only when every byte is written, so a
// failure never leaves a half-written file under the target's name. The
// temporary file is a pending output: an interrupt removes it.
class AtomicFileWriter {
  public:
    static Expected<AtomicFileWriter> Create(const std::string& path);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    ~AtomicFileWriter();  // removes the temporary file unless committed

    Status Write(std::span<const std::uint8_t> data);
    // Flushes and closes the temporary file; Commit then only renames.
    Status Finish();
    Status Commit();  // finishes and renames onto the target
    // Commits several files together: every file is finished first, then all
    // are renamed at once, so the outputs of a run appear together or not at all.
    static Status CommitAll(std::span<AtomicFileWriter* const> writers);
    const std::string& path() const { return path_; }
    const std::string& tempPath() const { return tempPath_; }

  private:
    AtomicFileWriter(std::string path, std::string tempPath, UniqueFd fd);
    std::string path_;
    std::string tempPath_;
    UniqueFd fd_;
    bool finished_ = false;
    bool committed_ = false;
};

// Writes a whole file atomically.
Status WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data);

// Makes a write past the process's file size limit fail with EFBIG, reported
// like a full disk, instead of ending the program with SIGXFSZ. Programs call
// it once at start.
void IgnoreFileSizeLimitSignal();

}  // namespace tarvo
