// How many columns the terminal behind stderr has, for lines that must not
// wrap.
#pragma once

#include <cstddef>

namespace tarvo::cli {

// The width the terminal reports, else $COLUMNS, else 80.
std::size_t StderrColumns();

// The choice itself: measured (0 when the terminal reports none), then the
// text of $COLUMNS (null when unset; used when it is a positive number), then
// 80.
std::size_t ColumnsFrom(std::size_t measured, const char* columnsVariable);

}  // namespace tarvo::cli
