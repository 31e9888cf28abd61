// The Windows side of pending_outputs_system.h: files and folders made with
// CreateFileW and CreateDirectoryW from UTF-16 paths, random names from the
// system's random source, renames with MoveFileExW (the C runtime's rename
// fails when the target exists).
#include <windows.h>
// These need windows.h first.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <array>
#include <cerrno>
#include <memory>

#include "platform/file_io.h"
#include "platform/pending_outputs_system.h"
#include "platform/utf16_win.h"

namespace tarvo::pending_system {

namespace {

// Windows lets an open file be renamed or deleted only if its handle was opened with
// FILE_SHARE_DELETE, so a new file can be moved or removed while its descriptor is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Tries before a template gives up: each name is new random characters.
constexpr int kNameTries = 100;

// Has to run directly after the failed call, since a later system call may overwrite the thread's
// last error.
Error LastError() {
    return Error{SystemErrorText(::GetLastError())};
}

// Replaces the template's final "XXXXXX" with random letters and digits.
bool FillTemplate(std::string& pathTemplate) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kCount = 6;
    // The ending is checked before anything is written, so a refused template stays as it was.
    if (pathTemplate.size() < kCount ||
        pathTemplate.compare(pathTemplate.size() - kCount, kCount, "XXXXXX") != 0)
        return false;
    std::array<unsigned char, kCount> random{};
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random.data(), random.size(),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
    // sizeof counts the closing zero, so the divisor is 62 and the index stays within 0 to 61. A
    // random byte of 65 gives 65 % 62 = 3, the letter D.
    for (std::size_t i = 0; i < kCount; ++i)
        pathTemplate[pathTemplate.size() - kCount + i] =
            kLetters[random[i] % (sizeof kLetters - 1)];
    return true;
}

// A descriptor over a new file's handle, or -1.
int NewFileDescriptor(const std::string& path) {
    // CREATE_NEW fails when the name is taken instead of opening or emptying what is there; the
    // retry loops for temporary names rely on that.
    HANDLE handle = ::CreateFileW(Utf16(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    // On success the descriptor owns the handle, and closing the descriptor closes both. _O_BINARY
    // keeps "\n" bytes from being turned into "\r\n".
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return fd;
}

// Frees memory the system allocated with LocalAlloc, which delete must not touch.
struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// "D:P(A;OICI;FA;;;<the current user's SID>)": full access for the current
// user alone, inherited by what the folder holds, nothing from its parent.
std::unique_ptr<void, LocalFreer> CurrentUserOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    // The first call passes no buffer and only asks for the size, as the SID has no fixed length.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> user(new unsigned char[size]);
    const bool got = size > 0 && ::GetTokenInformation(token, TokenUser, user.get(), size, &size);
    ::CloseHandle(token);
    wchar_t* sidText = nullptr;
    // User.Sid points into the user buffer, so that buffer must live until the SID has been turned
    // into text.
    if (!got ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sidText))
        return nullptr;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sidText) + L")";
    ::LocalFree(sidText);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return nullptr;
    return std::unique_ptr<void, LocalFreer>(descriptor);
}

// exists is false whenever the attributes cannot be read, whatever the reason.
bool IsFolder(const std::string& path, bool& exists) {
    const DWORD attributes = ::GetFileAttributesW(Utf16(path).c_str());
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    return exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Without MOVEFILE_REPLACE_EXISTING in flags the move fails if to exists. Write-through makes the
// call return only once the move has reached the disk.
bool Move(const std::string& from, const std::string& to, DWORD flags = 0) {
    return ::MoveFileExW(Utf16(from).c_str(), Utf16(to).c_str(), flags | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

// The mode is ignored: POSIX permission bits have no counterpart in CreateFileW.
Expected<UniqueFd> CreateNewFile(const std::string& path, unsigned /*mode*/) {
    const int fd = NewFileDescriptor(path);
    if (fd < 0)
        return LastError();
    return UniqueFd(fd);
}

Expected<UniqueFd> CreateNewTempFile(std::string& pathTemplate) {
    // Each try overwrites the XXXXXX, so the template is restored before the next one. On success
    // pathTemplate holds the name of the file created.
    const std::string original = pathTemplate;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        pathTemplate = original;
        if (!FillTemplate(pathTemplate))
            return Error{ErrnoText(EINVAL)};
        const int fd = NewFileDescriptor(pathTemplate);
        if (fd >= 0)
            return UniqueFd(fd);
        // Only a taken name is worth another try; a missing folder or denied access would fail the
        // same way for every name.
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return LastError();
    }
    return Error{ErrnoText(EEXIST)};
}

Status CreatePrivateFolder(std::string& pathTemplate) {
    auto descriptor = CurrentUserOnlyDescriptor();
    if (!descriptor)
        return LastError();
    // Holds only a pointer to the descriptor, which must therefore outlive the loop below. FALSE
    // keeps child processes from inheriting a handle.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    const std::string original = pathTemplate;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        pathTemplate = original;
        if (!FillTemplate(pathTemplate))
            return Error{ErrnoText(EINVAL)};
        if (::CreateDirectoryW(Utf16(pathTemplate).c_str(), &attributes))
            return {};
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return LastError();
    }
    return Error{ErrnoText(EEXIST)};
}

void RemoveFile(const std::string& path) {
    ::DeleteFileW(Utf16(path).c_str());
}

// Deletes the files directly inside and then the folder. Subfolders are passed over, as are the
// "." and ".." entries, and RemoveDirectoryW removes only an empty folder, so one that holds a
// subfolder stays.
void RemoveFolderWithFiles(const std::string& folder) {
    const std::wstring wideFolder = Utf16(folder);
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW((wideFolder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                ::DeleteFileW((wideFolder + L"\\" + entry.cFileName).c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(wideFolder.c_str());
}

// A file already at to is first moved aside (beside the new file, under its
// temporary name with "~"), so it can come back until the commit is through.
Status SwapIn(const std::string& from, const std::string& to, std::string& replaced) {
    // Stays empty unless an old file was set aside. The caller keeps it for SwapOut, which needs
    // it to bring that file back.
    replaced.clear();
    bool exists = false;
    if (IsFolder(to, exists))
        return Error{ErrnoText(EISDIR)};
    if (exists) {
        // For a new file "out.partAb12Cd" the old one waits as "out.partAb12Cd~" in the same
        // folder.
        const std::string aside = from + "~";
        if (!Move(to, aside))
            return LastError();
        replaced = aside;
    }
    if (!Move(from, to, MOVEFILE_REPLACE_EXISTING)) {
        // Read before the old file is moved back, because that move may change the last error.
        const Error error = LastError();
        if (!replaced.empty())
            Move(replaced, to);
        // The old file is no longer aside, so the caller must not be told of one.
        replaced.clear();
        return error;
    }
    return {};
}

// Undoes a successful SwapIn. The new file goes back first, because a plain move fails while the
// name to is still taken.
void SwapOut(const std::string& from, const std::string& to, const std::string& replaced) {
    Move(to, from);
    if (!replaced.empty())
        Move(replaced, to);
}

}  // namespace tarvo::pending_system
