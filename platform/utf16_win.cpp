/*
 * Converts text in two passes: a first call without an output buffer gives the length needed, and
 * a second fills a string of that size. SystemErrorText fetches its message as UTF-16 and returns
 * it through Utf8.
 */
#include "platform/utf16_win.h"

#include <windows.h>

namespace tarvo {

std::wstring Utf16(std::string_view utf8) {
    // The system call reports a source length of 0 as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // Because the source length is explicit, the count includes no terminating null.
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
    return wide;
}

std::string Utf8(std::wstring_view utf16) {
    if (utf16.empty())
        return {};
    const int size = static_cast<int>(utf16.size());
    const int count =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), count, nullptr, nullptr);
    return text;
}

std::string SystemErrorText(unsigned long error) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast and the
    // LocalFree after the copy. Inserts such as %1 stay as they are, since no arguments are passed
    // for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr)
        return "system error " + std::to_string(error);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    return Utf8(text);
}

}  // namespace tarvo
