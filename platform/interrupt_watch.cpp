#include "platform/interrupt_watch.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/pending_outputs.h"

namespace tarvo {

namespace {

sigset_t InterruptSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void StartInterruptWatch(std::function<void(int signal)> onInterrupt) {
    const sigset_t set = InterruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onInterrupt = std::move(onInterrupt)] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) == 0) {
                onInterrupt(signal);
                return;
            }
        }
    }).detach();
}

int ExitStatusForSignal(int signal) {
    return 128 + signal;
}

void ExitForSignal(int signal) {
    // No flush: another thread may hold stdout while it waits on a full pipe.
    ::_exit(ExitStatusForSignal(signal));
}

void EndForInterrupt(const std::string& program, const std::string& note, int signal) {
    RemovePendingOutputsForExit();
    // Written directly: another thread may hold stderr's stream lock.
    const std::string line =
        (::isatty(STDERR_FILENO) == 1 ? "\n" : "") + program + ": " + note + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    ExitForSignal(signal);
}

}  // namespace tarvo
