/*
 * Runs a program to its end and returns its exit state together with what it printed. RunProgram
 * builds the argument and environment strings, forks, learns through a third pipe whether the exec
 * worked, then drains both output pipes in a poll loop on the calling thread and reaps the child
 * last. The timeout is checked inside that loop. BinDir and EnvironmentWith also serve callers
 * that start a process in their own way.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tarvo::testing {

std::string BinDir() {
    return TARVO_BIN_DIR;
}

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& env) {
    // Keyed by name, so a variable given in env replaces the inherited one instead of appearing
    // twice.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // The first equals sign splits: A=b=c is the name A with the value b=c. An entry without
        // one is dropped.
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [key, value] : env)
        merged[key] = value;
    std::vector<std::string> texts;
    for (auto& [key, value] : merged)
        texts.push_back(key + "=" + value);
    return texts;
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const RunLimits& limits) {
    std::string path = program.find('/') == std::string::npos ? BinDir() + "/" + program : program;
    std::vector<std::string> argvStore{path};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    // These pointers lead into argvStore, which must not change from here to the exec.
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore = EnvironmentWith(env);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child reports a failed exec through a close-on-exec pipe.
    int outPipe[2], errPipe[2], execPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        ::pipe2(execPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outPipe[1], 1) < 0 ||
            ::dup2(errPipe[1], 2) < 0)
            ::_exit(127);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        ::sigaction(SIGXFSZ, &standard, nullptr);
        if (limits.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(limits.fileSizeLimit),
                               static_cast<rlim_t>(limits.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        // Saved first, because write may change errno.
        const int error = errno;
        (void)!::write(execPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(execPipe[1]);
    int execError = 0;
    // Returns 0 once a successful exec has closed the child's write end; the parent closed its own
    // above, without which this would block for good.
    const bool execFailed = ::read(execPipe[0], &execError, sizeof execError) == sizeof execError;
    ::close(execPipe[0]);
    if (execFailed) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(execError));
    }

    ProcessResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    // The loop ends when both pipes reach end of file, not when the program exits, so a process it
    // left behind with the pipes open prolongs it.
    while (open > 0) {
        int waitMs = -1;
        if (limits.timeoutMs > 0 && !result.timedOut) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // After the kill waitMs stays -1 and timedOut skips this branch, so the remaining
            // output is read until the pipes close.
            if (left.count() <= 0) {
                ::kill(pid, SIGKILL);
                result.timedOut = true;
            } else {
                waitMs = static_cast<int>(left.count());
            }
        }
        // On a timeout or an interrupted call the next round works out the remaining time afresh.
        if (::poll(fds, 2, waitMs) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    // Reaped after draining: a program blocked on a full pipe would never exit if this came first.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace tarvo::testing
