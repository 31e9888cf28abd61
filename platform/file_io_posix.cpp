// The POSIX side of file_io.h: descriptors from open(2), errors from errno.
#include "platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/regular_file.h"

namespace tarvo {

// Copied into a string at once, because a later strerror call may overwrite the text it returned.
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
    // Owned from here on, so each error return below closes the descriptor.
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    if (auto regular = RequireRegularFile(st.st_mode, path); !regular)
        return regular.error();
    // Reads of a regular file then block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    return file;
}

Expected<UniqueFd> CreateForWriting(const std::string& path, unsigned mode) {
    // O_NOFOLLOW makes the open fail if the last component is a link, before O_TRUNC could empty
    // the link's target; links among the folders above are still followed. The umask narrows mode,
    // which counts only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return OutputError("cannot create " + path + ": " + ErrnoText(errno));
    return UniqueFd(fd);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

Expected<std::size_t> ReadFully(int fd, std::span<std::uint8_t> buffer, const std::string& path) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (n < 0) {
            // EINTR means the call was interrupted before it moved any bytes, so the same range is
            // simply asked for again.
            if (errno == EINTR)
                continue;
            return Error{"cannot read " + path + ": " + ErrnoText(errno)};
        }
        // The loop never asks for zero bytes, so 0 means the end of the file: a 100-byte buffer
        // over a 60-byte file gets 60, then 0, and 60 is returned.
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
        // A write may take only part of the data; the next call goes on from there. With 10 bytes
        // of which 4 were taken, it offers the remaining 6.
        total += static_cast<std::size_t>(n);
    }
    return {};
}

Expected<std::uint64_t> FileSizeOf(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    // st_size is a dependable byte count only for a regular file, and fd may come from a caller
    // that never went through OpenForReading.
    if (auto regular = RequireRegularFile(st.st_mode, path); !regular)
        return regular.error();
    return static_cast<std::uint64_t>(st.st_size);
}

Expected<std::size_t> ReadFullyAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset,
                                  const std::string& path) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        // Each call carries its own offset: after 300 bytes from offset 1000 the next one starts
        // at 1300, while the descriptor's position stays where it was.
        ssize_t n = ::pread(fd, buffer.data() + total, buffer.size() - total,
                            static_cast<off_t>(offset + total));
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

Expected<UniqueFd> OpenExistingForWriting(const std::string& path, const std::string& target) {
    // Without O_CREAT a missing file is an error, and without O_TRUNC old bytes beyond the newly
    // written ones stay. The message names target, which may differ from the path opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return OutputError("cannot write " + target + ": " + ErrnoText(errno));
    return UniqueFd(fd);
}

Status SyncToDisk(int fd, const std::string& path) {
    // A file system that cannot sync (EINVAL) has nothing to force.
    if (::fsync(fd) != 0 && errno != EINVAL)
        return OutputError("cannot write " + path + ": " + ErrnoText(errno));
    return {};
}

Status CloseWritten(UniqueFd fd, const std::string& path) {
    // Ownership is given up before the close, so the destructor of fd cannot close the same number
    // again after it has been reused for another file. The result matters because some file
    // systems report a failed write only at close.
    if (::close(fd.release()) != 0)
        return OutputError("cannot write " + path + ": " + ErrnoText(errno));
    return {};
}

// The setting holds for the whole process, and programs it starts through exec inherit it.
void IgnoreFileSizeLimitSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tarvo
