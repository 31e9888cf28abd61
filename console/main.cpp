// tarvo: the console that updates a GPS speed-camera warning device.
#include <cstdio>

#include "console/tarvo_app.h"

int main(int argc, char** argv) {
    tarvo::CTarvoApp app(argc, argv);
    tarvo::ConsoleOptions options;
    QString message;
    auto parsed = app.ParseCommandLine(options, message);
    if (parsed == tarvo::CTarvoApp::ParseResult::Done)
        return 0;
    if (parsed == tarvo::CTarvoApp::ParseResult::UsageError) {
        std::fprintf(stderr, "tarvo: %s\nRun 'tarvo --help' for the options.\n",
                     message.toLocal8Bit().constData());
        return 2;
    }
    return app.InitInstance(options);
}
