// The main window as the tarvo program runs it, its interrupt handling
// included, driven for the end-to-end tests of an update that is stopped
// half-way: it ticks the stages named on its command line, presses "更新"
// once the device is present and prints "sending" once a download dialog's
// bar has moved. A line on its standard input closes the window ("close") or
// makes the application quit ("quit").
//
//   console_update_driver PROGRAM_FOLDER voice|map|software...
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <map>
#include <string>

#include "console/tarvo_app.h"
#include "console/tarvo_dlg.h"
#include "console/usb_dwn.h"
#include "widgets/gradient_progress_ctrl.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_update_driver PROGRAM_FOLDER voice|map|software...\n");
        return 2;
    }
    auto& interruptNote = *new tarvo::InterruptNote;
    tarvo::WatchConsoleInterrupts(interruptNote);
    tarvo::CTarvoApp app(argc, argv);
    tarvo::CTarvoDlg window;
    window.interruptNote_ = &interruptNote;
    window.show();
    window.m_ProgramFolder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const std::map<std::string, const char*> boxes = {
        {"voice", "1068"}, {"map", "1069"}, {"software", "1067"}};
    for (int i = 2; i < argc; ++i) {
        auto box = boxes.find(argv[i]);
        if (box == boxes.end()) {
            std::fprintf(stderr, "console_update_driver: unknown stage %s\n", argv[i]);
            return 2;
        }
        window.findChild<QCheckBox*>(QString::fromLatin1(box->second))->click();
    }

    bool pressed = false;
    bool announced = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!pressed && window.m_UsbPresent) {
            pressed = true;
            QTimer::singleShot(0, window.m_UpdateButton, &QPushButton::click);
        }
        if (!announced && window.activeDownload_ &&
            window.activeDownload_->m_Progress->GetPos() > 0) {
            announced = true;
            std::printf("sending\n");
            std::fflush(stdout);
        }
    });
    poll.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        const std::string line(buffer, static_cast<std::size_t>(got));
        if (line.find("close") != std::string::npos)
            window.close();
        else if (line.find("quit") != std::string::npos)
            QCoreApplication::exit(0);
    });

    window.exec();
    std::printf("ended\n");
    return 0;
}
