// Plain file operations on descriptors, with errors as texts that name the file.
// Paths are UTF-8 text on every system (UTF-16 at the Windows system calls);
// files are always opened in binary mode (Windows' text mode would end a read
// at the first 0x1A byte and turn "\n" into "\r\n").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Opens path as a C stream, for code that reads or writes through streams:
// mode as for fopen, and it must hold "b" (binary). Links are followed, as
// fopen follows them. Null, with errno set, on failure.
std::FILE* OpenStream(const std::string& path, const char* mode);

// Reads up to buffer.size() bytes, retrying short reads and EINTR; returns
// the count read (less than requested only at the end of the file).
Expected<std::size_t> ReadFully(int fd, std::span<std::uint8_t> buffer, const std::string& path);

// Reads up to buffer.size() bytes at offset without moving the file's
// position; the count read is less than requested only at the end of the file.
Expected<std::size_t> ReadFullyAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset,
                                  const std::string& path);

// Writes every byte, retrying short writes and EINTR.
Status WriteFully(int fd, std::span<const std::uint8_t> data, const std::string& path);

// Opens an existing file for writing at its start, never creating it and never
// through a symbolic link; a failure says "cannot write <target>: ...".
Expected<UniqueFd> OpenExistingForWriting(const std::string& path, const std::string& target);

// Forces what was written to fd onto the disk (a file system that cannot do
// that is no error).
Status SyncToDisk(int fd, const std::string& path);

// Closes a file written through fd, reporting a failed final write.
Status CloseWritten(UniqueFd fd, const std::string& path);

// The size of an open file.
Expected<std::uint64_t> FileSizeOf(int fd, const std::string& path);

// Reads a whole regular file (refuses files above maxBytes).
Expected<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path,
                                                  std::uint64_t maxBytes = 1ull << 32);
// The same for a file already open (from its current offset), for callers
// that look at the open file first.
Expected<std::vector<std::uint8_t>> ReadWholeFile(int fd, const std::string& path,
                                                  std::uint64_t maxBytes = 1ull << 32);

// Whether a finished file is forced to disk before it is put in place.
enum class SyncOnFinish {
    kYes,  // an output the user keeps: it survives a crash right after the run
    kNo,   // a transient copy that is removed again when the run ends
};

// Writes a file through a temporary file in the same folder ("NAME.partXXXXXX")
// that is renamed over the target only when every byte is written, so a
// failure never leaves a half-written file under the target's name. The
// temporary file is created new (never an existing file, never through a
// link) and is a pending output: an interrupt removes it.
class AtomicFileWriter {
  public:
    static Expected<AtomicFileWriter> Create(const std::string& path,
                                             SyncOnFinish sync = SyncOnFinish::kYes);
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
    // The temporary file's descriptor, for writers that write it themselves.
    int fd() const { return fd_.get(); }

  private:
    AtomicFileWriter(std::string path, std::string tempPath, UniqueFd fd, SyncOnFinish sync);
    std::string path_;
    std::string tempPath_;
    UniqueFd fd_;
    SyncOnFinish sync_ = SyncOnFinish::kYes;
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
