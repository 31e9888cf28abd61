// The Windows side of file_io.h: C runtime descriptors over handles that
// CreateFileW opens from UTF-16 paths, always in binary mode. Files are shared
// for deletion, so the clean-up of an interrupt can remove a file that is
// still open.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_io.h"
#include "platform/regular_file.h"
#include "platform/utf16_win.h"

namespace tarvo {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one _read or _write call moves.
constexpr std::size_t kMaxTransfer = 1u << 30;

// Opens path with CreateFileW and hands the handle to the C runtime as a
// binary descriptor; -1 with the system's reason in reason.
int OpenDescriptor(const std::string& path, DWORD access, DWORD disposition, int crtFlags,
                   std::string& reason) {
    HANDLE handle = ::CreateFileW(Utf16(path).c_str(), access, kShareAll, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = SystemErrorText(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags | _O_BINARY);
    if (fd < 0) {
        reason = ErrnoText(errno);
        ::CloseHandle(handle);
    }
    return fd;
}

}  // namespace

std::string ErrnoText(int error) {
    return std::strerror(error);
}

Expected<UniqueFd> OpenForReading(const std::string& path) {
    // Looked at before it is opened: opening a device or a pipe can do
    // something of its own.
    if (auto regular = RefuseNonRegularPath(path); !regular)
        return regular.error();
    std::string reason;
    const int fd = OpenDescriptor(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, reason);
    if (fd < 0)
        return Error{"cannot open " + path + ": " + reason};
    UniqueFd file(fd);
    // Looked at again, in case the path was replaced in between.
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    if (auto regular = RequireRegularFile(st.st_mode, path); !regular)
        return regular.error();
    return file;
}

Expected<UniqueFd> CreateForWriting(const std::string& path, unsigned /*mode*/) {
    std::string reason;
    const int fd = OpenDescriptor(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY, reason);
    if (fd < 0)
        return OutputError("cannot create " + path + ": " + reason);
    return UniqueFd(fd);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
    return ::_wfopen(Utf16(path).c_str(), Utf16(mode).c_str());
}

Expected<std::size_t> ReadFully(int fd, std::span<std::uint8_t> buffer, const std::string& path) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        const auto want = static_cast<unsigned>(std::min(buffer.size() - total, kMaxTransfer));
        const int n = ::_read(fd, buffer.data() + total, want);
        if (n < 0)
            return Error{"cannot read " + path + ": " + ErrnoText(errno)};
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

Expected<std::size_t> ReadFullyAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset,
                                  const std::string& path) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // ReadFile moves a synchronous handle's position; it is put back after.
    const __int64 position = ::_lseeki64(fd, 0, SEEK_CUR);
    std::size_t total = 0;
    while (total < buffer.size()) {
        // A positioned read: the offset travels in the OVERLAPPED record.
        OVERLAPPED at{};
        const std::uint64_t from = offset + total;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        const auto want = static_cast<DWORD>(std::min(buffer.size() - total, kMaxTransfer));
        DWORD got = 0;
        if (!::ReadFile(handle, buffer.data() + total, want, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            ::_lseeki64(fd, position, SEEK_SET);
            return Error{"cannot read " + path + ": " + SystemErrorText(error)};
        }
        if (got == 0)
            break;
        total += got;
    }
    ::_lseeki64(fd, position, SEEK_SET);
    return total;
}

Status WriteFully(int fd, std::span<const std::uint8_t> data, const std::string& path) {
    std::size_t total = 0;
    while (total < data.size()) {
        const auto want = static_cast<unsigned>(std::min(data.size() - total, kMaxTransfer));
        const int n = ::_write(fd, data.data() + total, want);
        if (n < 0)
            return OutputError("cannot write " + path + ": " + ErrnoText(errno));
        if (n == 0)  // a full disk
            return OutputError("cannot write " + path + ": " + ErrnoText(ENOSPC));
        total += static_cast<std::size_t>(n);
    }
    return {};
}

Expected<UniqueFd> OpenExistingForWriting(const std::string& path, const std::string& target) {
    std::string reason;
    const int fd = OpenDescriptor(path, GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY, reason);
    if (fd < 0)
        return OutputError("cannot write " + target + ": " + reason);
    return UniqueFd(fd);
}

Expected<std::uint64_t> FileSizeOf(int fd, const std::string& path) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0)
        return Error{"cannot read " + path + ": " + ErrnoText(errno)};
    if (auto regular = RequireRegularFile(st.st_mode, path); !regular)
        return regular.error();
    return static_cast<std::uint64_t>(st.st_size);
}

Status SyncToDisk(int fd, const std::string& path) {
    if (::_commit(fd) != 0)
        return OutputError("cannot write " + path + ": " + ErrnoText(errno));
    return {};
}

Status CloseWritten(UniqueFd fd, const std::string& path) {
    if (::_close(fd.release()) != 0)
        return OutputError("cannot write " + path + ": " + ErrnoText(errno));
    return {};
}

void IgnoreFileSizeLimitSignal() {
    // Windows has no file size limit signal: a write past a limit fails.
}

}  // namespace tarvo
