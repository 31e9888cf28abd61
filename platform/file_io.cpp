// What file_io.h offers on every system, over the descriptor calls of
// file_io_posix.cpp or file_io_win.cpp.
#include "platform/file_io.h"

#include <utility>

#include "platform/pending_outputs.h"

namespace tarvo {

Expected<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::uint64_t maxBytes) {
    auto fd = OpenForReading(path);
    if (!fd)
        return fd.error();
    // The local fd keeps the descriptor open during the read and closes it on return, whether the
    // read succeeds or fails.
    return ReadWholeFile(fd->get(), path, maxBytes);
}

Expected<std::vector<std::uint8_t>> ReadWholeFile(int fd, const std::string& path,
                                                  std::uint64_t maxBytes) {
    auto size = FileSizeOf(fd, path);
    if (!size)
        return size.error();
    // Checked before the buffer is allocated, so an oversized file costs no memory; a file of
    // exactly maxBytes is accepted.
    if (*size > maxBytes)
        return Error{path + " is too large"};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(*size));
    auto got = ReadFully(fd, data, path);
    if (!got)
        return got.error();
    // Fewer bytes than the size arrive when reading starts past the beginning or the file has
    // shrunk: a 100-byte file read from offset 40 gives 60 bytes, and the unused zeros are cut off
    // here.
    data.resize(*got);
    return data;
}

AtomicFileWriter::AtomicFileWriter(std::string path, std::string tempPath, UniqueFd fd,
                                   SyncOnFinish sync)
    : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(std::move(fd)), sync_(sync) {}

// The exchange leaves the source with an empty tempPath_, which its destructor takes as nothing to
// remove; otherwise it could delete the temporary file that the new writer now owns.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      fd_(std::move(other.fd_)),
      sync_(other.sync_),
      finished_(other.finished_),
      committed_(other.committed_) {}

Expected<AtomicFileWriter> AtomicFileWriter::Create(const std::string& path, SyncOnFinish sync) {
    std::string temp = path + ".partXXXXXX";
    auto fd = CreatePendingTempFile(temp, path);
    if (!fd)
        return fd.error();
    return AtomicFileWriter(path, temp, std::move(*fd), sync);
}

AtomicFileWriter::~AtomicFileWriter() {
    // Reached with a temporary file still in place after an error, an early return or a failed
    // commit. The descriptor is closed before the name is removed.
    if (!committed_ && !tempPath_.empty()) {
        fd_.reset();
        RemovePendingOutput(tempPath_);
    }
}

Status AtomicFileWriter::Write(std::span<const std::uint8_t> data) {
    return WriteFully(fd_.get(), data, path_);
}

Status AtomicFileWriter::Finish() {
    if (finished_)
        return {};
    // Syncing needs the open descriptor, so it comes before the close.
    if (sync_ == SyncOnFinish::kYes) {
        if (auto st = SyncToDisk(fd_.get(), path_); !st)
            return st;
    }
    if (auto st = CloseWritten(std::move(fd_), path_); !st)
        return st;
    finished_ = true;
    return {};
}

Status AtomicFileWriter::Commit() {
    AtomicFileWriter* self = this;
    return CommitAll(std::span<AtomicFileWriter* const>(&self, 1));
}

Status AtomicFileWriter::CommitAll(std::span<AtomicFileWriter* const> writers) {
    std::vector<std::pair<std::string, std::string>> renames;
    // Nothing is renamed in this loop: if the third of three files fails to finish, no target has
    // been touched yet.
    for (AtomicFileWriter* writer : writers) {
        if (auto st = writer->Finish(); !st)
            return st;
        renames.emplace_back(writer->tempPath_, writer->path_);
    }
    if (auto st = CommitPendingFiles(renames); !st)
        return st;
    // Marked only after the renames succeed, so after a failure the destructors still remove the
    // temporary files.
    for (AtomicFileWriter* writer : writers)
        writer->committed_ = true;
    return {};
}

Status WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data) {
    auto writer = AtomicFileWriter::Create(path);
    if (!writer)
        return writer.error();
    if (auto st = writer->Write(data); !st)
        return st;
    return writer->Commit();
}

}  // namespace tarvo
