// Runs one of the project's programs and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarvo::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs program (a name in the build's bin folder, or a path) with args and
// extra environment variables; stdin is /dev/null.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {});

// This process's environment with the given variables set or replaced, as
// "NAME=value" texts for a child process.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& env);

// The build's bin folder, where the programs and libraries are.
std::string BinDir();

}  // namespace tarvo::testing
