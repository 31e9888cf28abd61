// A program run in the background, for tests that act on it while it works:
// its output is collected as it comes, a bounded wait sees a text appear,
// and a signal or a line on its standard input can be sent.
//
//   ChildProcess cli("tarvo-cli", {"unpack", package, out}, {{"TMPDIR", tmp}});
//   ASSERT_TRUE(cli.WaitFor([&] { return SomePartFileIn(out); }));
//   cli.Signal(SIGTERM);
//   ProcessResult result = cli.Wait();
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.h"

namespace tarvo::testing {

class ChildProcess {
  public:
    // Starts program (a name in the build's bin folder, or a path) as
    // RunProgram does, with SIGINT, SIGTERM and SIGHUP at their default
    // actions and no signal blocked, whatever this process does with them.
    // Throws when it cannot start.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}, const RunLimits& limits = {});
    ~ChildProcess();  // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void Signal(int signal) const;
    // Writes text to the program's standard input.
    void Write(const std::string& text) const;

    // Waits until condition holds, checking it whenever output arrives and
    // every 10 ms otherwise; false when timeoutMs passed first or the program
    // ended without it holding.
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000);
    // Waits until stdout (or stderr) holds text.
    bool WaitForStdout(const std::string& text, int timeoutMs = 15000);
    bool WaitForStderr(const std::string& text, int timeoutMs = 15000);
    std::string Stdout() const;
    std::string Stderr() const;

    // Waits for the program to end; after timeoutMs it is killed and the
    // result says timedOut.
    ProcessResult Wait(int timeoutMs = 30000);

  private:
    void ReadOutput();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool outputClosed_ = false;
    bool waited_ = false;
    ProcessResult result_;
};

}  // namespace tarvo::testing
