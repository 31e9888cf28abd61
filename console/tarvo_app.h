// The console program: reads its command line and runs the main window, or
// one content tool, or renders the window to a picture.
#pragma once

#include <QApplication>
#include <QString>
#include <optional>

#include "console/content_tools.h"
#include "platform/interrupt_note.h"

namespace tarvo {

struct ConsoleOptions {
    bool advanced = false;               // --advanced: show the hidden controls too
    std::optional<ContentTool> tool;     // --tool NAME: open one content tool
    QString screenshotFile;              // --screenshot FILE: save the window as a picture
    std::optional<bool> fakeUsbPresent;  // --fake-usb present|absent, instead of the library
};

enum class ParseResult { Run, Done, UsageError };
// Reads the command line (program name first) into options, before any
// window system is needed. Done after printing the help or the version;
// UsageError with a message when the command line is wrong.
ParseResult ParseConsoleCommandLine(const QStringList& arguments, ConsoleOptions& options,
                                    QString& message);

// SIGINT, SIGTERM and SIGHUP end the program as they end tarvo-cli: every
// pending output (the unpacked images of an update, a tool's half-written
// file) is removed, "tarvo: <note>" goes to stderr and the exit status is 128
// plus the signal's number. Call first in main, before any thread starts;
// note must live until the program ends.
void WatchConsoleInterrupts(const InterruptNote& note);

class CTarvoApp : public QApplication {
    Q_OBJECT

  public:
    CTarvoApp(int& argc, char** argv);

    // Runs what the options ask for and returns the program's exit code. The
    // main window keeps interruptNote (when given) current during updates.
    int InitInstance(const ConsoleOptions& options, InterruptNote* interruptNote = nullptr);
};

}  // namespace tarvo
