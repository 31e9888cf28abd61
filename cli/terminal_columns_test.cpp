/*
 * Runs one table of inputs through ColumnsFrom, so the order of the sources and the rejected texts
 * are checked without a terminal or a changed environment.
 */
#include "cli/terminal_columns.h"

#include <gtest/gtest.h>

namespace tarvo::cli {
namespace {

TEST(ColumnsFrom, TheTerminalThenColumnsThenEighty) {
    struct Case {
        std::size_t measured;
        const char* variable;
        std::size_t columns;
    };
    const Case cases[] = {
        {120, "50", 120}, {0, "50", 50}, {0, nullptr, 80}, {0, "", 80},       {0, "wide", 80},
        {0, "-3", 80},    {0, "0", 80},  {0, "40x", 80},   {40, nullptr, 40},
    };
    // EXPECT_EQ goes on after a failed row, so the message carries the inputs to tell which row it
    // was.
    for (const Case& c : cases)
        EXPECT_EQ(ColumnsFrom(c.measured, c.variable), c.columns)
            << c.measured << " " << (c.variable ? c.variable : "(unset)");
}

}  // namespace
}  // namespace tarvo::cli
