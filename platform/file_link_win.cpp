// The Windows side of file_link.h: a hard link, or a copy across volumes.
#include <windows.h>

#include "platform/file_link.h"
#include "platform/utf16_win.h"

namespace tarvo {

Status LinkForReading(const std::string& target, const std::string& link) {
    const std::wstring wideTarget = Utf16(target);
    const std::wstring wideLink = Utf16(link);
    ::DeleteFileW(wideLink.c_str());
    if (::CreateHardLinkW(wideLink.c_str(), wideTarget.c_str(), nullptr))
        return {};
    if (::GetLastError() == ERROR_NOT_SAME_DEVICE &&
        ::CopyFileW(wideTarget.c_str(), wideLink.c_str(), FALSE))
        return {};
    return Error{SystemErrorText(::GetLastError())};
}

}  // namespace tarvo
