/*
 * Starts a command with posix_spawnp, holds a pidfd for it and turns its wait status into a
 * shell-style number. Start returns an object that owns the child, or an error with no child left
 * behind. Reap asks without blocking, while Stop ends the child and blocks until it is collected.
 * Both keep the result in status_, and once that is set the pid is neither signalled nor waited
 * for again, since the system may reuse it.
 */
#include "sim/command_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_io.h"

extern char** environ;

namespace tarvo::sim {
namespace {

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& env) {
    std::vector<std::string> texts;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // An inherited entry gives way to one of the same name in env: for "PATH=/bin" the name
        // looked up is "PATH".
        if (!env.contains(text.substr(0, text.find('='))))
            texts.push_back(std::move(text));
    }
    for (const auto& [name, value] : env)
        texts.push_back(name + "=" + value);
    return texts;
}

// The pointers lead into texts, which must outlive them and stay unchanged until the spawn. The
// final null is the end mark that argv and envp need.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int ShellStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

Expected<CommandChild> CommandChild::Start(const std::vector<std::string>& argv,
                                           const std::map<std::string, std::string>& env) {
    if (argv.empty())
        return Error{"no command to run"};
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = EnvironmentWith(env);
    std::vector<char*> argp = PointersTo(arguments);
    std::vector<char*> envp = PointersTo(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // This open happens in the child, so the parent's own descriptor 0 is untouched.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The simulator ignores SIGPIPE and SIGXFSZ; the command starts with
    // every signal at its default action and none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigset_t none;
    ::sigfillset(&defaults);
    ::sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the two signal sets above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // The error number is the return value here; errno is not the place to look.
    const int error =
        ::posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return Error{"cannot run " + argv[0] + ": " + ErrnoText(error)};
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) {
        // errno is saved before kill and waitpid can change it. The child is killed and collected
        // because no object will own it.
        const int openError = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return Error{"cannot watch " + argv[0] + ": " + ErrnoText(openError)};
    }
    return CommandChild(pid, std::move(pidfd));
}

// Takes the pid away from other, so that its destructor does not stop the child that now belongs
// to this object.
CommandChild::CommandChild(CommandChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      status_(other.status_) {}

CommandChild::~CommandChild() {
    if (pid_ > 0 && !status_)
        Stop();
}

std::optional<int> CommandChild::Reap() {
    if (status_ || pid_ <= 0)
        return status_;
    int status = 0;
    pid_t done;
    do {
        // With WNOHANG a child still running gives 0, which leaves status_ empty.
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_)
        status_ = ShellStatus(status);
    return status_;
}

int CommandChild::Stop(int stopWaitMs) {
    if (Reap())
        return *status_;
    ::kill(pid_, SIGTERM);
    // The pidfd becomes readable when the child ends, but polling does not collect it; the waitpid
    // below does.
    pollfd entry{pidfd_.get(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, stopWaitMs);
    } while (ready < 0 && errno == EINTR);
    // 0 means the time ran out and a negative value that poll failed. SIGKILL cannot be caught or
    // ignored, so the blocking waitpid can then finish.
    if (ready <= 0)
        ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = ShellStatus(status);
    return *status_;
}

}  // namespace tarvo::sim
