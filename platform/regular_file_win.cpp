// The Windows side of regular_file.h: what a path is, told by the system's
// file type of a handle opened without any access (which reads nothing and
// waits on nothing). Paths in the device namespace (\\.\...) are never opened:
// opening a named pipe there connects to its server.
#include <sys/stat.h>
#include <windows.h>

#include "platform/regular_file.h"
#include "platform/utf16_win.h"

namespace tarvo {

namespace {

bool InDeviceNamespace(const std::string& path) {
    return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
           (path[1] == '\\' || path[1] == '/') && path[2] == '.' &&
           (path[3] == '\\' || path[3] == '/');
}

bool IsPipeName(const std::string& path) {
    std::string rest = path.substr(4, 5);
    for (char& c : rest)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return rest == "pipe\\" || rest == "pipe/";
}

// The st_mode kind of what path names; 0 when nothing is there.
unsigned KindOfPath(const std::string& path) {
    if (InDeviceNamespace(path))
        return IsPipeName(path) ? S_IFIFO : S_IFCHR;
    HANDLE handle = ::CreateFileW(Utf16(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    unsigned kind = 0;
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            kind = S_IFCHR;
            break;
        case FILE_TYPE_PIPE:
            kind = S_IFIFO;
            break;
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION info{};
            const bool folder = ::GetFileInformationByHandle(handle, &info) &&
                                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            kind = folder ? S_IFDIR : S_IFREG;
            break;
        }
        default:
            kind = S_IFCHR;
            break;
    }
    ::CloseHandle(handle);
    return kind;
}

}  // namespace

bool IsFolder(const std::string& path) {
    return KindOfPath(path) == S_IFDIR;
}

Status RefuseNonRegularPath(const std::string& path) {
    const unsigned kind = KindOfPath(path);
    if (kind == 0)
        return {};
    return RequireRegularFile(kind, path);
}

}  // namespace tarvo
