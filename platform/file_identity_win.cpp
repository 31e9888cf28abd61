// The Windows side of file_identity.h: the volume serial number and file
// index of a handle. Names are compared as the file system compares them,
// without regard to case, so a file not made yet is told by its lower-case
// name.
#include <windows.h>

#include "platform/file_identity.h"
#include "platform/utf16_win.h"

namespace tarvo {

namespace {

struct PathParts {
    std::string folder;  // "." when the path has none
    std::string name;
};

PathParts SplitPath(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos)
        return {std::string(1, '.'), path};
    // "C:\name" and "\name": the folder keeps its separator.
    const bool root = separator == 0 || (separator == 2 && path[1] == ':');
    return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

// The identity of what path names (links followed); whether it is a folder
// goes to folder. ERROR_FILE_NOT_FOUND and the like come from GetLastError.
std::optional<FileIdentity> OpenIdentity(const std::string& path, bool& folder) {
    HANDLE handle = ::CreateFileW(Utf16(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!known) {
        ::SetLastError(error);
        return std::nullopt;
    }
    folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                        {}};
}

std::string LowerCase(const std::string& name) {
    std::wstring wide = Utf16(name);
    ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return Utf8(wide);
}

}  // namespace

std::optional<FileIdentity> FileIdentityOf(const std::string& path) {
    bool folder = false;
    if (auto identity = OpenIdentity(path, folder))
        return identity;
    if (::GetLastError() != ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    const PathParts parts = SplitPath(path);
    if (parts.name.empty() || parts.name == "." || parts.name == "..")
        return std::nullopt;
    auto folderIdentity = OpenIdentity(parts.folder, folder);
    if (!folderIdentity || !folder)
        return std::nullopt;
    folderIdentity->name = LowerCase(parts.name);
    return folderIdentity;
}

}  // namespace tarvo
