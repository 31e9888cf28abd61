// Every window the program opens shows its texts whole: no label, check box,
// radio button, button, group title or drop-down list cuts its text off in
// the font the window uses. Run at 1x and, through QT_SCALE_FACTOR, at 2x.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>

#include "console/about_dlg.h"
#include "console/tarvo_dlg.h"
#include "console/usb_dwn.h"
#include "guisupport/testing/clipped_texts.h"
#include "tests/support/fake_usb_link.h"
#include "tests/support/qt_test_app.h"
#include "tools/headergen/header_gen_dialog.h"
#include "tools/image/sel_img_files.h"
#include "tools/voice/sel_wav_files.h"
#include "tools/voice/voice_run_settings.h"

namespace tarvo {
namespace {

struct WindowCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    bool show;  // opened as the program opens it (the main window fills its lists then)
};

void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.name;
}

std::unique_ptr<QWidget> MainWindow(bool advanced) {
    return std::make_unique<CTarvoDlg>(std::make_unique<testing::FakeUsbLink>(), advanced);
}

std::unique_ptr<QWidget> WaveList() {
    // The tool's record outlives every window of the tool.
    static VoiceRunSettings settings;
    return std::make_unique<CSelWavFiles>(settings);
}

std::unique_ptr<QWidget> UsbDownload() {
    // Not shown: showing starts the session. The link outlives every window.
    static testing::FakeUsbLink link;
    return std::make_unique<CUsbDwn>(link, std::string(), QStringLiteral("语音文件"),
                                     UsbSessionKeys{});
}

class DialogTexts : public ::testing::TestWithParam<WindowCase> {
  protected:
    // A port name as long as a USB serial adapter's leads the COM list.
    DialogTexts() { ::setenv("TARVO_SERIAL_PORTS", "/dev/ttyUSB10", 1); }
    ~DialogTexts() override { ::unsetenv("TARVO_SERIAL_PORTS"); }
};

TEST_P(DialogTexts, ShowEveryTextWhole) {
    std::unique_ptr<QWidget> window = GetParam().make();
    if (GetParam().show) {
        window->show();
        QCoreApplication::processEvents();
    }
    const QStringList clipped = testing::ClippedTexts(*window);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DialogTexts,
    ::testing::Values(
        WindowCase{"MainWindow", [] { return MainWindow(false); }, true},
        WindowCase{"MainWindowAdvanced", [] { return MainWindow(true); }, true},
        WindowCase{"About", [] { return std::make_unique<CAboutDlg>(); }, true},
        WindowCase{"UsbDownload", UsbDownload, false},
        WindowCase{"HeaderGeneration", [] { return std::make_unique<CHeaderGenDlg>(); }, true},
        WindowCase{"ImageList", [] { return std::make_unique<CSelImgFiles>(); }, true},
        WindowCase{"WaveList", WaveList, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo
