// The Windows side of interrupt_watch.h: console control events. The system
// runs the handler on a thread of its own, which then does what the POSIX
// watcher thread does. Ctrl-C and Ctrl-Break count as SIGINT, closing the
// console window as SIGHUP (exit status 129), logging off and shutting down
// as SIGTERM.
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/interrupt_watch.h"
#include "platform/pending_outputs.h"

namespace tarvo {

namespace {

constexpr int kHangUp = 1;  // SIGHUP's number, which Windows does not define

// The program's handler: the system's callback takes no pointer of ours.
std::function<void(int)>& Handler() {
    static std::function<void(int)> handler;
    return handler;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signal = SIGINT;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            break;
        case CTRL_CLOSE_EVENT:
            signal = kHangUp;
            break;
        default:
            signal = SIGTERM;
            break;
    }
    Handler()(signal);
    return TRUE;
}

}  // namespace

void StartInterruptWatch(std::function<void(int signal)> onInterrupt) {
    Handler() = std::move(onInterrupt);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int ExitStatusForSignal(int signal) {
    return 128 + signal;
}

void ExitForSignal(int signal) {
    // No flush: another thread may hold stdout.
    std::_Exit(ExitStatusForSignal(signal));
}

void EndForInterrupt(const std::string& program, const std::string& note, int signal) {
    RemovePendingOutputsForExit();
    // Written directly: another thread may hold stderr's stream lock.
    const std::string line = (::_isatty(2) ? "\n" : "") + program + ": " + note + "\n";
    [[maybe_unused]] auto written = ::_write(2, line.data(), static_cast<unsigned>(line.size()));
    ExitForSignal(signal);
}

}  // namespace tarvo
