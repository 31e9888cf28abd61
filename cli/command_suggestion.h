// What tarvo-cli suggests for a command name it does not know: the commands
// the user most likely meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cli {

// The number of single-character insertions, deletions and substitutions
// that turn one text into the other.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The commands a mistyped name most likely meant: the one command it begins
// when it begins only one, else every command within two edits of it, in the
// order given. Empty when none is near.
std::vector<std::string> NearCommands(std::string_view typed,
                                      const std::vector<std::string>& commands);

// A command's description cut to a line of the command list: its first
// sentence; when that is long, without its remarks in parentheses and ending
// before its first ": " or "; ".
std::string CommandSummary(std::string_view description);

}  // namespace tarvo::cli
