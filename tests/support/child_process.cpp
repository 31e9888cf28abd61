/*
 * Starts a program with its three standard streams on pipes and lets a test act on it while it
 * runs. The constructor forks, waits for the exec to succeed or fail and then starts a reader
 * thread, which moves both outputs into out_ and err_ under mutex_ and notifies changed_. Wait
 * reaps the process, joins the thread and stores the result, which later calls return again; the
 * destructor falls back on it when the test has not called it.
 */
#include "tests/support/child_process.h"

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

namespace tarvo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings of texts, which must stay alive and unchanged while they are
// in use; execve needs the closing null to find the end.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const RunLimits& limits) {
    std::string path = program.find('/') == std::string::npos ? BinDir() + "/" + program : program;
    // What the exec needs is built before the fork, since allocating memory in the child is not
    // async-signal-safe.
    std::vector<std::string> argvStore{path};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = EnvironmentWith(env);
    auto argv = PointersTo(argvStore);
    auto envp = PointersTo(envStore);

    int in[2], out[2], err[2], execPipe[2];
    // O_CLOEXEC keeps the pipe ends themselves out of the program; the copies dup2 makes on 0, 1
    // and 2 lack the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to the exec.
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
            ::_exit(127);
        // An ignored signal and the signal mask both pass through an exec, so they are reset here.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (limits.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(limits.fileSizeLimit),
                               static_cast<rlim_t>(limits.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        const int error = errno;
        (void)!::write(execPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(execPipe[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    int execError = 0;
    // A successful exec closes the last write end and the read returns 0; a failed one delivers
    // errno. The parent's own write end has to be closed before, or this read would never end.
    const bool execFailed = ::read(execPipe[0], &execError, sizeof execError) == sizeof execError;
    ::close(execPipe[0]);
    // No destructor runs for a constructor that throws, so the child is reaped and the pipes are
    // closed here.
    if (execFailed) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        for (int fd : {stdinFd_, stdoutFd_, stderrFd_})
            ::close(fd);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(execError));
    }
    reader_ = std::thread([this] { ReadOutput(); });
}

ChildProcess::~ChildProcess() {
    // With a timeout of 0, Wait looks once and kills a program that is still running.
    if (!waited_)
        Wait(0);
    if (stdinFd_ >= 0)
        ::close(stdinFd_);
}

void ChildProcess::Signal(int signal) const {
    // Once reaped, the process number may belong to another process.
    if (pid_ > 0 && !waited_)
        ::kill(pid_, signal);
}

void ChildProcess::Write(const std::string& text) const {
    if (stdinFd_ >= 0)
        (void)!::write(stdinFd_, text.data(), text.size());
}

void ChildProcess::ReadOutput() {
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {stderrFd_, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    // Both pipes are polled together: a program blocked on a full stderr pipe would otherwise
    // never finish its stdout.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            }
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    outputClosed_ = true;
    changed_.notify_all();
}

bool ChildProcess::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition runs without the lock because Stdout and Stderr take mutex_ themselves,
        // and it is not recursive.
        lock.unlock();
        const bool held = condition();
        lock.lock();
        if (held)
            return true;
        if (outputClosed_ || Clock::now() >= deadline)
            return false;
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

bool ChildProcess::WaitForStdout(const std::string& text, int timeoutMs) {
    return WaitFor([&] { return Stdout().find(text) != std::string::npos; }, timeoutMs);
}

bool ChildProcess::WaitForStderr(const std::string& text, int timeoutMs) {
    return WaitFor([&] { return Stderr().find(text) != std::string::npos; }, timeoutMs);
}

std::string ChildProcess::Stdout() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::Stderr() const {
    std::lock_guard lock(mutex_);
    return err_;
}

ProcessResult ChildProcess::Wait(int timeoutMs) {
    if (waited_)
        return result_;
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A program ended by this kill gives exitCode -1, signal 9 and timedOut true.
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        result_.timedOut = true;
    }
    waited_ = true;
    // The output ends when the program and every child it left have closed it.
    reader_.join();
    std::lock_guard lock(mutex_);
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result_.out = out_;
    result_.err = err_;
    return result_;
}

}  // namespace tarvo::testing
