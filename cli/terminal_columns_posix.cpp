/*
 * Asks the terminal driver for the window size of stderr and leaves the fallback to ColumnsFrom.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/terminal_columns.h"

namespace tarvo::cli {

std::size_t StderrColumns() {
    winsize size{};
    // A failed ioctl, as when stderr is a pipe, becomes 0, which ColumnsFrom takes as not
    // measured.
    const std::size_t measured =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : std::size_t{0};
    return ColumnsFrom(measured, std::getenv("COLUMNS"));
}

}  // namespace tarvo::cli
