#include "cli/command_suggestion.h"

#include <algorithm>
#include <numeric>

namespace tarvo::cli {

namespace {
constexpr std::size_t kMaxEdits = 2;
constexpr std::size_t kLongSummary = 70;
}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the classic table at a time: row[j] is the distance between
    // the first i characters of a and the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> NearCommands(std::string_view typed,
                                      const std::vector<std::string>& commands) {
    std::vector<std::string> begun;
    if (!typed.empty()) {
        for (const std::string& command : commands) {
            if (command.starts_with(typed))
                begun.push_back(command);
        }
    }
    if (begun.size() == 1)
        return begun;
    std::vector<std::string> near;
    for (const std::string& command : commands) {
        if (EditDistance(typed, command) <= kMaxEdits)
            near.push_back(command);
    }
    return near;
}

std::string CommandSummary(std::string_view description) {
    std::string text(description.substr(0, description.find('\n')));
    if (const std::size_t end = text.find(". "); end != std::string::npos)
        text.resize(end);
    if (text.size() <= kLongSummary)
        return text;
    // Each remark goes with the space before it: "a (b) c" becomes "a c".
    std::string plain;
    int depth = 0;
    for (const char c : text) {
        if (c == '(' && depth++ == 0 && plain.ends_with(' '))
            plain.pop_back();
        else if (depth == 0)
            plain += c;
        else if (c == ')')
            --depth;
    }
    const std::size_t end = std::min(plain.find(": "), plain.find("; "));
    return end == std::string::npos ? plain : plain.substr(0, end);
}

}  // namespace tarvo::cli
