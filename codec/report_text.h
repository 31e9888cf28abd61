// printf-style formatting of the library's report texts.
#pragma once

#include <string>

namespace tarvo::voxa {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarvo::voxa
