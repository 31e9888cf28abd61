// The Windows side of program_path.h: the module file name of the program.
#include <windows.h>

#include <string>

#include "platform/program_path.h"
#include "platform/utf16_win.h"

namespace tarvo {

std::string ProgramFolder() {
    // Long paths go past MAX_PATH: grow until the whole name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return ".";
    return Utf8(path.substr(0, separator));
}

}  // namespace tarvo
