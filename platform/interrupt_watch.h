// SIGINT, SIGTERM and SIGHUP for a program's front end: the signals are
// blocked in every thread and taken by one watcher thread, which hands the
// signal number to the program's handler. The handler runs as ordinary code
// on that thread (it may print, lock and remove files); it usually ends the
// program with EndForInterrupt.
#pragma once

#include <functional>
#include <string>

namespace tarvo {

// Starts the watcher. Call once, early in main, before any other thread
// starts: threads inherit the blocked signals from the thread that makes them.
void StartInterruptWatch(std::function<void(int signal)> onInterrupt);

// The exit status of a program ended by signal: 128 + its number (130 for
// SIGINT, 143 for SIGTERM, 129 for SIGHUP).
int ExitStatusForSignal(int signal);

// Ends the program at once with ExitStatusForSignal(signal), without running
// destructors or exit handlers and without flushing buffered output (other
// threads may still be working, or waiting on a full pipe).
[[noreturn]] void ExitForSignal(int signal);

// What a front end does when a signal ends it: removes every pending output
// (RemovePendingOutputsForExit), writes "<program>: <note>" as one line on
// stderr (starting on a fresh line when stderr is a terminal, where a
// progress bar may stand) and ends with ExitForSignal.
[[noreturn]] void EndForInterrupt(const std::string& program, const std::string& note, int signal);

}  // namespace tarvo
