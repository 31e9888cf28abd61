/*
 * Turns the command line into options and runs what they ask for. Parsing happens before the
 * application object exists, so help, version and usage errors need no display. InitInstance then
 * registers the content tools and either opens one of them or runs the main window, blocking until
 * it closes. For a screenshot it first arms a one-shot timer, which fires inside the dialog's own
 * event loop, saves the picture and closes the window. The exit code is 0 unless a picture or a
 * tool window failed.
 */
#include "console/tarvo_app.h"

#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "console/artwork.h"
#include "console/tarvo_dlg.h"
#include "platform/interrupt_watch.h"
#include "platform/version.h"
#include "update/fixed_usb_link.h"

namespace tarvo {
namespace {

void PrintError(const QString& message) {
    std::fprintf(stderr, "tarvo: %s\n", message.toLocal8Bit().constData());
}

// Renders the widget itself rather than copying the screen, so windows lying over it do not show
// in the picture. A failed save is reported here, and the caller only has to set the exit code.
bool SaveScreenshot(QWidget& window, const QString& file) {
    if (window.grab().save(file, "PNG"))
        return true;
    PrintError(QStringLiteral("cannot write the picture %1: check the folder exists and is "
                              "writable")
                   .arg(file));
    return false;
}

}  // namespace

void WatchConsoleInterrupts(const InterruptNote& note) {
    // The lambda keeps a reference and reads the text when the signal arrives, so the message
    // reflects the state of the update at that moment.
    StartInterruptWatch([&note](int signal) { EndForInterrupt("tarvo", note.Text(), signal); });
}

// QApplication keeps the reference to argc, so the caller's variable must outlive this object.
CTarvoApp::CTarvoApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tarvo"));
    setApplicationVersion(QString::fromUtf8(ProgramVersion()));
    setWindowIcon(MakeAppIcon());
    setDesktopFileName(QStringLiteral("tarvo"));
}

ParseResult ParseConsoleCommandLine(const QStringList& arguments, ConsoleOptions& options,
                                    QString& message) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Updates a GPS speed-camera warning device over USB or a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption advanced(QStringLiteral("advanced"),
                                QStringLiteral("Also show the serial path, the key choice, the "
                                               "report, the USB monitor and the tool buttons."));
    QCommandLineOption tool(QStringLiteral("tool"),
                            QStringLiteral("Open one content tool: headergen, image or voice."),
                            QStringLiteral("name"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Save the main window as a PNG picture after its "
                                                 "first USB poll (with --tool: the tool's "
                                                 "window once it is open), then quit."),
                                  QStringLiteral("file"));
    QCommandLineOption fakeUsb(QStringLiteral("fake-usb"),
                               QStringLiteral("Pretend the device is present or absent instead "
                                              "of asking the USB link library (for pictures and "
                                              "demonstrations)."),
                               QStringLiteral("present|absent"));
    parser.addOptions({advanced, tool, screenshot, fakeUsb});
    // parse(), unlike process(), neither prints nor exits, which is why errors, help and version
    // are handled by hand below.
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return ParseResult::UsageError;
    }
    // Help and version are answered before the arguments are checked further, so "--help extra"
    // prints the help instead of a usage error.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText()
                       .replace(QStringLiteral("<executable_name>"), QStringLiteral("tarvo"))
                       .toLocal8Bit()
                       .constData(),
                   stdout);
        return ParseResult::Done;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        // The version is printed by length, so it does not need a terminating zero.
        std::printf("tarvo %.*s\n", static_cast<int>(ProgramVersion().size()),
                    ProgramVersion().data());
        return ParseResult::Done;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return ParseResult::UsageError;
    }
    options.advanced = parser.isSet(advanced);
    if (parser.isSet(tool)) {
        // Names are case-sensitive: "image" is accepted, while "Image" gives no tool and ends in
        // the usage error.
        options.tool = ContentToolFromName(parser.value(tool).toStdString());
        if (!options.tool) {
            message = QStringLiteral("unknown tool '%1': use headergen, image or voice")
                          .arg(parser.value(tool));
            return ParseResult::UsageError;
        }
    }
    options.screenshotFile = parser.value(screenshot);
    // Without the option fakeUsbPresent stays empty, which is distinct from "absent" and makes the
    // main window load the real link library.
    if (parser.isSet(fakeUsb)) {
        QString state = parser.value(fakeUsb);
        if (state != QLatin1String("present") && state != QLatin1String("absent")) {
            message = QStringLiteral("--fake-usb takes present or absent, not '%1'").arg(state);
            return ParseResult::UsageError;
        }
        options.fakeUsbPresent = state == QLatin1String("present");
    }
    return ParseResult::Run;
}

int CTarvoApp::InitInstance(const ConsoleOptions& options, InterruptNote* interruptNote) {
    // Must come before the opener check below, which would otherwise find an empty table.
    RegisterContentTools();
    if (options.tool) {
        if (!HasContentToolOpener(*options.tool)) {
            PrintError(QStringLiteral("this content tool is not part of this build yet"));
            return 1;
        }
        int exitCode = 0;
        if (!options.screenshotFile.isEmpty()) {
            // The tool's dialog runs modally; take its picture once it is up
            // and close it.
            QTimer::singleShot(300, this, [&] {
                QWidget* tool = QApplication::activeModalWidget();
                if (tool == nullptr) {
                    PrintError(QStringLiteral("the content tool's window did not open"));
                    exitCode = 1;
                    // Closing the top-level windows lets a dialog loop that is still running end,
                    // so OpenContentTool can return.
                    for (QWidget* window : QApplication::topLevelWidgets())
                        window->close();
                    return;
                }
                if (!SaveScreenshot(*tool, options.screenshotFile))
                    exitCode = 1;
                tool->close();
            });
        }
        // Blocks until the tool's dialog closes; the timer above runs meanwhile and may change
        // exitCode, so it is returned only afterwards.
        OpenContentTool(*options.tool);
        return exitCode;
    }

    std::unique_ptr<UsbLink> link;
    // Tests whether the option was given, not its value: "absent" also creates a fixed link, one
    // that reports no device.
    if (options.fakeUsbPresent)
        link = std::make_unique<FixedUsbLink>(*options.fakeUsbPresent);
    CTarvoDlg window(std::move(link), options.advanced);
    // Set before exec(), since an update can start as soon as the window is up.
    window.interruptNote_ = interruptNote;
    int exitCode = 0;
    if (!options.screenshotFile.isEmpty()) {
        // Wait for the first presence poll, so the status line shows its result.
        QTimer::singleShot(kFirstPollMs + 300, &window, [&] {
            if (!SaveScreenshot(window, options.screenshotFile))
                exitCode = 1;
            // Ends exec() below, so the program quits once the picture has been taken, whether or
            // not it could be saved.
            window.done(QDialog::Accepted);
        });
    }
    // The dialog's result is ignored: closing the window by any route gives 0 unless the
    // screenshot failed.
    window.exec();
    return exitCode;
}

}  // namespace tarvo
