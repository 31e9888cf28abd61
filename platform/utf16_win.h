// Windows only: text crosses the system boundary as UTF-16. Inside, every path
// and text is UTF-8, as on Linux; these convert at the calls.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
std::wstring Utf16(std::string_view utf8);

// UTF-16 to UTF-8.
std::string Utf8(std::wstring_view utf16);

// The system's text for an error code of GetLastError(), without the final
// full stop and line end.
std::string SystemErrorText(unsigned long error);

}  // namespace tarvo
