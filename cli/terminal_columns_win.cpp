/*
 * Measures the console window behind stderr and passes its width, or 0, to ColumnsFrom.
 */
#include <windows.h>

#include <cstdlib>

#include "cli/terminal_columns.h"

namespace tarvo::cli {

std::size_t StderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::size_t measured = 0;
    // Left and Right are both inside the window, hence the + 1: 0 to 119 is 120 columns.
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        measured = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return ColumnsFrom(measured, std::getenv("COLUMNS"));
}

}  // namespace tarvo::cli
