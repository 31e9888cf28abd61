/*
 * Settles the width from values handed in, without asking the terminal or reading the environment
 * itself.
 */
#include "cli/terminal_columns.h"

#include <cstdlib>

namespace tarvo::cli {

namespace {
constexpr std::size_t kDefaultColumns = 80;
constexpr long kMaxColumns = 10000;
}  // namespace

std::size_t ColumnsFrom(std::size_t measured, const char* columnsVariable) {
    if (measured > 0)
        return measured;
    if (columnsVariable && *columnsVariable) {
        char* end = nullptr;
        const long columns = std::strtol(columnsVariable, &end, 10);
        // strtol leaves end on the first character it cannot use, so "40x" stops at the x and
        // gives 80. Overflow returns LONG_MAX, which the upper bound turns away.
        if (*end == '\0' && columns > 0 && columns <= kMaxColumns)
            return static_cast<std::size_t>(columns);
    }
    return kDefaultColumns;
}

}  // namespace tarvo::cli
