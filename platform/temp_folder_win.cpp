// The Windows side of temp_folder.h: the user's temporary folder as the
// system names it (TMP, TEMP, the user profile), and private folders in it.
#include <windows.h>

#include "platform/pending_outputs.h"
#include "platform/temp_folder.h"
#include "platform/utf16_win.h"

namespace tarvo {

std::string TempBaseFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH)
        return ".";
    std::wstring folder(buffer, n);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return Utf8(folder);
}

Expected<std::string> MakePrivateTempFolder(const std::string& prefix) {
    std::string base = TempBaseFolder();
    return CreatePendingFolder(base + "\\" + prefix + "XXXXXX", "a temporary folder in " + base);
}

}  // namespace tarvo
