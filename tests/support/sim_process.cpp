/*
 * Starts edog-sim with its files in a scratch folder and steers it from a test. The constructor
 * writes a key file, works out the arguments, spawns the program, starts a reader thread and
 * blocks until the line "ready" has come; the lines before it yield the device paths. From then on
 * ClientEnvironment gives the variables that lead a client to this instance, and the flash methods
 * read the log from disk at each call. Stop, which the destructor calls too, ends the process
 * first and joins the reader afterwards.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "package/model_key_file.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"

extern char** environ;

namespace tarvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extraArgs, std::map<std::string, std::string> env,
                       SimTransport transport)
    : transport_(transport) {
    socketPath_ = scratch_ / "usb.sock";
    flashFolder_ = scratch_ / "flash";
    keyFile_ = scratch_ / "keys.conf";
    {
        // The inner scope closes the stream, so the text is on disk before the program starts.
        std::ofstream keys(keyFile_);
        keys << FormatModelKeyFile(MakeTestKeyTable());
    }
    // Private, as a key file must be: the programs warn about one others can read.
    std::filesystem::permissions(
        keyFile_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const bool emulated = transport == SimTransport::kEmulatedUsb;
    bool ownKeys = false;
    bool ownSocket = false;
    usbId_ = kEmulatedTestUsbId;
    bool ownUsbId = false;
    // Options the caller passes are appended unchanged further down; this scan records their
    // values, so that the defaults are left out and ClientEnvironment names the right ones. With
    // {"--keys", "/tmp/k"}, keyFile_ becomes /tmp/k and no second --keys is added. The bound i + 1
    // leaves out an option without a value and copes with an empty list, where size() - 1 would
    // wrap.
    for (std::size_t i = 0; i + 1 < extraArgs.size(); ++i) {
        if (extraArgs[i] == "--keys") {
            ownKeys = true;
            keyFile_ = extraArgs[i + 1];
        } else if (extraArgs[i] == "--socket") {
            ownSocket = true;
            socketPath_ = extraArgs[i + 1];
        } else if (extraArgs[i] == "--usb-id") {
            ownUsbId = true;
            usbId_ = extraArgs[i + 1];
        }
    }
    std::vector<std::string> args = {BinDir() + "/edog-sim", "--flash", flashFolder_};
    if (emulated) {
        socketPath_.clear();
        args.push_back("--usb-emulation");
        if (!ownUsbId) {
            args.push_back("--usb-id");
            args.push_back(usbId_);
        }
    } else if (!ownSocket) {
        args.push_back("--socket");
        args.push_back(socketPath_);
    }
    if (!ownKeys) {
        args.push_back("--keys");
        args.push_back(keyFile_);
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    std::vector<std::string> envTexts = EnvironmentWith(env);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0, 1 and 2 stay open in the program, while the close-on-exec originals vanish
    // at the exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto argv = PointersTo(args);
    auto envp = PointersTo(envTexts);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below. The
    // pointers lead into args and envTexts, which must not change before this call.
    int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start edog-sim: " + std::string(std::strerror(rc)));
    }
    reader_ = std::thread([this] { ReadOutput(); });

    std::unique_lock lock(mutex_);
    // Closed output ends the wait as well, so a program that dies while starting fails at once
    // instead of after 10 seconds.
    bool ready = changed_.wait_for(lock, std::chrono::seconds(10), [this] {
        return outputClosed_ || out_.find("ready\n") != std::string::npos;
    });
    if (!ready || out_.find("ready\n") == std::string::npos) {
        // Stop joins the reader, which needs mutex_ to finish, so holding the lock here would
        // deadlock. Stop must run before the throw: the destructor will not, and destroying a
        // joinable thread terminates the test program.
        lock.unlock();
        int code = Stop();
        throw std::runtime_error("edog-sim did not get ready (exit code " + std::to_string(code) +
                                 "): " + Stderr());
    }
    // The lines before "ready": the pty's path (with --serial), then
    // "umockdev: DIR" (emulated USB).
    const std::string kEmulationLine = "umockdev: ";
    // For example "/dev/pts/3", "umockdev: /tmp/d" and "ready" set serialDevice_ to /dev/pts/3 and
    // emulationFolder_ to /tmp/d. A line without the prefix counts as the serial device.
    for (std::size_t start = 0; start < out_.size();) {
        const std::size_t end = out_.find('\n', start);
        const std::string line = out_.substr(start, end - start);
        if (line == "ready")
            break;
        if (line.rfind(kEmulationLine, 0) == 0)
            emulationFolder_ = line.substr(kEmulationLine.size());
        else
            serialDevice_ = line;
        start = end + 1;
    }
}

SimProcess::~SimProcess() {
    Stop();
}

std::map<std::string, std::string> SimProcess::ClientEnvironment() const {
    if (transport_ == SimTransport::kSocket)
        return {{"KAVRIN_USB_SOCKET", socketPath_},
                {"KAVRIN_USB_BACKEND", "socket"},
                {"TARVO_KEYS", keyFile_}};
    std::string preload = "libumockdev-preload.so.0";
    // Libraries already preloaded are kept behind this one: with LD_PRELOAD=libx.so the result is
    // "libumockdev-preload.so.0:libx.so". An unset or empty variable adds no colon.
    if (const char* existing = std::getenv("LD_PRELOAD"); existing && *existing)
        preload += std::string(":") + existing;
    // Every emulated device of every test is 1-1 on its own bus, so each
    // gets its own folder for the update's device locks (usb:1-1).
    return {{"LD_PRELOAD", preload},
            {"UMOCKDEV_DIR", emulationFolder_},
            {"XDG_RUNTIME_DIR", scratch_.path()},
            {"KAVRIN_USB_BACKEND", "libusb"},
            {"KAVRIN_USB_ID", usbId_},
            {"TARVO_KEYS", keyFile_}};
}

void SimProcess::Signal(int signal) const {
    // Stop sets pid_ to -1, and kill with -1 would signal every process this user may signal.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

void SimProcess::Command(const std::string& line) const {
    std::string text = line + "\n";
    if (stdinFd_ >= 0)
        (void)!::write(stdinFd_, text.data(), text.size());
}

// Runs on reader_ until both outputs reach end of file. It leaves the descriptors open; Stop
// closes them after the join, so their numbers cannot be reused while this loop still polls them.
void SimProcess::ReadOutput() {
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {stderrFd_, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (n <= 0) {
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

bool SimProcess::WaitForStderr(const std::string& text, int timeoutMs) {
    // The whole text since the start is searched, so a message that came before the call counts. A
    // program that has ended does not cut the wait short.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return err_.find(text) != std::string::npos; });
}

std::string SimProcess::Stderr() const {
    std::lock_guard lock(mutex_);
    return err_;
}

std::vector<std::string> SimProcess::FlashLog() const {
    std::vector<std::string> lines;
    // A log that does not exist yet reads as an empty list.
    std::ifstream log(flashFolder_ + "/flash.log");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

bool SimProcess::WaitForFlashLog(std::size_t count, int timeoutMs) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Another process writes the log and nothing here is notified, so the file is read again every
    // 10 ms. A count of 0 succeeds at once.
    while (FlashLog().size() < count) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string SimProcess::FlashFile(std::size_t index) const {
    auto lines = FlashLog();
    if (index >= lines.size())
        return {};
    // The file name is the part of the line before the first space: "a.bin 512" gives a.bin inside
    // flashFolder_. Without a space the whole line is taken.
    return flashFolder_ + "/" + lines[index].substr(0, lines[index].find(' '));
}

// May be called again: pid_ is then -1, and the stored exit code is returned. The process has to
// end before the join, because the reader runs until the outputs close.
int SimProcess::Stop(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
        int status = 0;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        pid_t done = 0;
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        // After the SIGKILL path done is still 0, so the code is -1, as it is for a program ended
        // by a signal.
        exitCode_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (reader_.joinable())
        reader_.join();
    for (int* fd : {&stdoutFd_, &stderrFd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    return exitCode_;
}

}  // namespace tarvo::testing
