// The Windows side of program_start.h.
#include <windows.h>
// These need windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/program_start.h"
#include "platform/utf16_win.h"

namespace tarvo {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If the command line cannot be split, argv is returned in whatever encoding it has.
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    // The list and its strings are one block, freed once after every entry has been converted.
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void PrepareConsoleOutput() {
    ::SetConsoleOutputCP(CP_UTF8);
    // Text already buffered is written under the old mode before the streams switch.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace tarvo
