// tarvo: the console that updates a GPS speed-camera warning device.
#include <QStringList>
#include <cstdio>

#include "console/tarvo_app.h"
#include "platform/file_io.h"

int main(int argc, char** argv) {
    tarvo::IgnoreFileSizeLimitSignal();  // a full disk is reported, not fatal
    // A signal ends the program leaving no decrypted image or half-made file.
    // The note is never destroyed: the watcher may read it until the end.
    auto& interruptNote = *new tarvo::InterruptNote;
    tarvo::WatchConsoleInterrupts(interruptNote);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    tarvo::ConsoleOptions options;
    QString message;
    switch (tarvo::ParseConsoleCommandLine(arguments, options, message)) {
        case tarvo::ParseResult::Done:
            return 0;
        case tarvo::ParseResult::UsageError:
            std::fprintf(stderr, "tarvo: %s\nRun 'tarvo --help' for the options.\n",
                         message.toLocal8Bit().constData());
            return 2;
        case tarvo::ParseResult::Run:
            break;
    }
    tarvo::CTarvoApp app(argc, argv);
    return app.InitInstance(options, &interruptNote);
}
