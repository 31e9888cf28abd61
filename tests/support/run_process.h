// Runs one of the project's programs and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarvo::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunLimits {
    // Milliseconds after which the program is killed (timedOut is set); 0 waits
    // as long as it runs.
    int timeoutMs = 0;
    // The program's file size limit in bytes (RLIMIT_FSIZE), as on a nearly
    // full disk; negative leaves this process's limit.
    long long fileSizeLimit = -1;
};

// Runs program (a name in the build's bin folder, or a path) with args and
// extra environment variables; stdin is /dev/null. The program starts with
// the default action for every signal this process may ignore (SIGPIPE,
// SIGXFSZ), so what it does about them is its own.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const RunLimits& limits = {});

// This process's environment with the given variables set or replaced, as
// "NAME=value" texts for a child process.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& env);

// The build's bin folder, where the programs and libraries are.
std::string BinDir();

}  // namespace tarvo::testing
