/*
 * Feeds byte strings to CommandLines and compares the lines that come out. The first test runs a
 * table of cases, each on a fresh object with one Take per read; the second checks the line that
 * follows one cut at the limit.
 */
#include "sim/command_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::sim {
namespace {

std::vector<std::string> Feed(CommandLines& lines, const std::string& bytes) {
    return lines.Take(std::span(bytes.data(), bytes.size()));
}

TEST(CommandLines, SplitsReadsIntoLinesWithoutTheirEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // 44 characters over the limit of 256.
    const std::string longLine(300, 'x');
    const Case cases[] = {
        {"two lines in one read", {"attach\ndetach\n"}, {"attach", "detach"}},
        {"a line over three reads", {"sta", "tu", "s\n"}, {"status"}},
        {"carriage return before the line feed", {"quit\r\n"}, {"quit"}},
        {"carriage return inside a line is kept", {"a\rb\n"}, {"a\rb"}},
        {"empty lines", {"\n\n"}, {"", ""}},
        {"no line feed yet", {"hangup"}, {}},
        {"overlong line keeps its first 256", {longLine + "\n"}, {std::string(256, 'x')}},
    };
    for (const Case& c : cases) {
        CommandLines lines;
        std::vector<std::string> got;
        for (const std::string& read : c.reads) {
            // Lines are gathered over all reads, so a case states the total result, not which read
            // completed a line.
            std::vector<std::string> taken = Feed(lines, read);
            got.insert(got.end(), taken.begin(), taken.end());
        }
        EXPECT_EQ(got, c.lines) << c.what;
    }
}

TEST(CommandLines, ALineCutShortByTheLimitDoesNotSpillIntoTheNext) {
    CommandLines lines;
    // Of the 266 y's the last ten are dropped rather than starting a new line, so "attach" arrives
    // whole.
    EXPECT_EQ(Feed(lines, std::string(kMaxCommandLine + 10, 'y') + "\nattach\n"),
              (std::vector<std::string>{std::string(kMaxCommandLine, 'y'), "attach"}));
}

}  // namespace
}  // namespace tarvo::sim
