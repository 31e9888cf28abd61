#include "platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/pending_outputs.h"
#include "platform/regular_file.h"

namespace tarvo {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

Expected<UniqueFd> OpenForReading(const std::string& path) {
    // Looked at before it is opened: opening a named pipe waits for a writer,
    // and opening a device can do something of its own.
    if (auto regular = RefuseNonRegularPath(path); !regular)
        return regular.error();
    // Opened without blocking and looked at again, in case the path was
    // replaced in between; O_NOCTTY keeps a terminal from becoming ours.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Error{"cannot open " + path + ": " + ErrnoText(errno)};
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    if (auto regular = RequireRegularFile(st.st_mode, path); !regular)
        return regular.error();
    // Reads of a regular file then block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    return file;
}

Expected<UniqueFd> CreateForWriting(const std::string& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return OutputError("cannot create " + path + ": " + ErrnoText(errno));
    return UniqueFd(fd);
}

Expected<std::size_t> ReadFully(int fd, std::span<std::uint8_t> buffer, const std::string& path) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error{"cannot read " + path + ": " + ErrnoText(errno)};
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

Status WriteFully(int fd, std::span<const std::uint8_t> data, const std::string& path) {
    std::size_t total = 0;
    while (total < data.size()) {
        ssize_t n = ::write(fd, data.data() + total, data.size() - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return OutputError("cannot write " + path + ": " + ErrnoText(errno));
        }
        total += static_cast<std::size_t>(n);
    }
    return {};
}

Expected<std::uint64_t> FileSizeOf(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    if (auto regular = RequireRegularFile(st.st_mode, path); !regular)
        return regular.error();
    return static_cast<std::uint64_t>(st.st_size);
}

Expected<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::uint64_t maxBytes) {
    auto fd = OpenForReading(path);
    if (!fd)
        return fd.error();
    return ReadWholeFile(fd->get(), path, maxBytes);
}

Expected<std::vector<std::uint8_t>> ReadWholeFile(int fd, const std::string& path,
                                                  std::uint64_t maxBytes) {
    auto size = FileSizeOf(fd, path);
    if (!size)
        return size.error();
    if (*size > maxBytes)
        return Error{path + " is too large"};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(*size));
    auto got = ReadFully(fd, data, path);
    if (!got)
        return got.error();
    data.resize(*got);
    return data;
}

AtomicFileWriter::AtomicFileWriter(std::string path, std::string tempPath, UniqueFd fd)
    : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(std::move(fd)) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      fd_(std::move(other.fd_)),
      finished_(other.finished_),
      committed_(other.committed_) {}

Expected<AtomicFileWriter> AtomicFileWriter::Create(const std::string& path) {
    std::string temp = path + ".partXXXXXX";
    auto fd = CreatePendingTempFile(temp, path);
    if (!fd)
        return fd.error();
    return AtomicFileWriter(path, temp, std::move(*fd));
}

AtomicFileWriter::~AtomicFileWriter() {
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
    if (::fsync(fd_.get()) != 0 && errno != EINVAL)
        return OutputError("cannot write " + path_ + ": " + ErrnoText(errno));
    int fd = fd_.release();
    if (::close(fd) != 0)
        return OutputError("cannot write " + path_ + ": " + ErrnoText(errno));
    finished_ = true;
    return {};
}

Status AtomicFileWriter::Commit() {
    AtomicFileWriter* self = this;
    return CommitAll(std::span<AtomicFileWriter* const>(&self, 1));
}

Status AtomicFileWriter::CommitAll(std::span<AtomicFileWriter* const> writers) {
    std::vector<std::pair<std::string, std::string>> renames;
    for (AtomicFileWriter* writer : writers) {
        if (auto st = writer->Finish(); !st)
            return st;
        renames.emplace_back(writer->tempPath_, writer->path_);
    }
    if (auto st = CommitPendingFiles(renames); !st)
        return st;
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

void IgnoreFileSizeLimitSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tarvo
