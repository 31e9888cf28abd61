// The main window's "更新" against edog-sim through the real link library: what
// the simulated flash receives, the report and summary texts, the message
// boxes, and the update button's state during and after every run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "console/tarvo_dlg.h"
#include "console/usb_dwn.h"
#include "formats/download_header.h"
#include "guisupport/message_box.h"
#include "package/packer.h"
#include "tests/support/child_process.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"
#include "tests/support/update_fixtures.h"
#include "tests/support/usb_emulation_rerun.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::BusyPid;
using testing::PatternBytes;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SimProcess;
using testing::UnpaddedUsbImage;
using testing::WaitUntil;
using testing::WriteBytes;

// What one click on "更新" did.
struct UpdateRun {
    std::vector<MessageBoxRecord> boxes;
    std::vector<int> dialogProgressAtEnd;  // the bar of each download dialog as it closed
    bool buttonEnabledDuringRun = false;
    bool buttonEnabledAfter = false;
    QString report;
};

// Calls back for each download dialog that is shown.
class DialogWatcher : public QObject {
  public:
    explicit DialogWatcher(std::function<void(CUsbDwn*)> shown) : shown_(std::move(shown)) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<CUsbDwn*>(object))
                shown_(dialog);
        return false;
    }

  private:
    std::function<void(CUsbDwn*)> shown_;
};

class ConsoleUpdate : public ::testing::Test {
  protected:
    // voice 1024 payload bytes (the device's figure would be 102), map 1 MiB
    // (exactly 100), software 4100 (2048, 2048 and 4; NAND, so not padded).
    ConsoleUpdate()
        : images_{UnpaddedUsbImage(kFlashSerial, 1024, 1), UnpaddedUsbImage(kFlashNand, 1 << 20, 2),
                  UnpaddedUsbImage(kFlashNand, 4100, 3)} {}

    void StartWindow(const SimProcess& sim) {
        // The device's socket, or the emulated USB bus, and the key file.
        for (const auto& [name, value] : sim.ClientEnvironment())
            ::setenv(name.c_str(), value.c_str(), 1);
        Pack();
        window_ = std::make_unique<CTarvoDlg>();
        window_->show();
        window_->m_ProgramFolder = QString::fromStdString(folder_.path() + "/");
        ASSERT_TRUE(WaitUntil([&] { return window_->m_UsbPresent.load(); }, 10000ms));
    }

    void Tick(const char* id) { window_->findChild<QCheckBox*>(QString::fromLatin1(id))->click(); }

    // Clicks "更新" and returns when the run is over. during runs every 50 ms
    // while the run goes on. Download dialogs still open after 20 s are ended.
    UpdateRun Update(const std::function<void()>& during = {}) {
        UpdateRun run;
        MessageBoxRecorder boxes;
        QPushButton* button = window_->m_UpdateButton;
        // Every download dialog that opens reports its bar as it closes.
        DialogWatcher watcher([&](CUsbDwn* dialog) {
            QObject::connect(dialog, &QDialog::finished, [&run, dialog] {
                run.dialogProgressAtEnd.push_back(dialog->m_Progress->GetPos());
            });
        });
        qApp->installEventFilter(&watcher);
        QElapsedTimer clock;
        clock.start();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            // From the unpack on (the first pause has begun) the button stays off.
            if (window_->m_Report.contains(QStringLiteral("正在解压升级程序")))
                run.buttonEnabledDuringRun = run.buttonEnabledDuringRun || button->isEnabled();
            if (clock.elapsed() > 20000)
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<CUsbDwn*>(widget);
                        dialog && dialog->isVisible())
                        dialog->reject();
            if (during)
                during();
        });
        sampler.start(20);
        button->click();
        sampler.stop();
        qApp->removeEventFilter(&watcher);
        EXPECT_LT(clock.elapsed(), 20000) << "a download dialog did not end by itself";
        run.boxes = boxes.records();
        run.buttonEnabledAfter = button->isEnabled();
        run.report = window_->m_Report;
        return run;
    }

    void Pack() {
        std::array<PackInput, 3> inputs;
        const char* names[] = {"edogvoice.hdr", "edogmap.hdr", "edogsoftware.hdr"};
        for (int i = 0; i < 3; ++i) {
            inputs[i] = {names[i], folder_ / names[i]};
            WriteBytes(inputs[i].path, images_[i]);
        }
        Key key, answer;
        ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
        ASSERT_TRUE(PackPackage(folder_ / "qmzt.dll", key, inputs));
    }

    ScratchFolder folder_;
    std::array<std::vector<std::uint8_t>, 3> images_;
    std::unique_ptr<CTarvoDlg> window_;
};

// The window reaches the device through libKavrinUSB's socket and through
// its libusb backend on an emulated USB device.
class ConsoleUpdateOn : public ConsoleUpdate,
                        public ::testing::WithParamInterface<testing::SimTransport> {};

INSTANTIATE_TEST_SUITE_P(Transports, ConsoleUpdateOn,
                         ::testing::Values(testing::SimTransport::kSocket,
                                           testing::SimTransport::kEmulatedUsb),
                         [](const auto& info) {
                             return info.param == testing::SimTransport::kSocket ? "Socket"
                                                                                 : "EmulatedUsb";
                         });

TEST_P(ConsoleUpdateOn, AllThreeImagesReachTheFlashAndTheSummaryListsThemInOrder) {
    if (GetParam() == testing::SimTransport::kEmulatedUsb && !testing::HasUsbEmulationPreload()) {
        testing::ExpectThisTestPassesWithUsbEmulationPreload();
        return;
    }
    SimProcess sim({}, {}, GetParam());
    StartWindow(sim);
    Tick("1068");
    Tick("1069");
    Tick("1067");
    const UpdateRun run = Update();

    ASSERT_TRUE(sim.WaitForFlashLog(3));
    for (int i = 0; i < 3; ++i) {
        // The device records the 20 header bytes it was sent and the payload.
        const auto received = ReadBytes(sim.FlashFile(i));
        ASSERT_EQ(received.size(), 20 + images_[i].size() - 1024) << i;
        EXPECT_TRUE(std::equal(received.begin(), received.begin() + 20, images_[i].begin())) << i;
        EXPECT_TRUE(std::equal(received.begin() + 20, received.end(), images_[i].begin() + 1024))
            << i;
    }
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text.toStdString(),
              "语音文件更新成功!\r\n数据库文件更新成功!\r\n软件更新成功!\r\n");
    EXPECT_EQ(run.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(run.dialogProgressAtEnd, (std::vector<int>{100, 100, 100}));
    EXPECT_TRUE(run.report.contains(QStringLiteral("电子狗软件更新完成！\r\n")));
    EXPECT_FALSE(run.buttonEnabledDuringRun);
    EXPECT_TRUE(run.buttonEnabledAfter);
    // Each stage's end cleared the header lines.
    EXPECT_EQ(window_->m_StatusList->count(), 0);
}

struct FailureCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::vector<QString> boxes;  // in order; the last is the summary

    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class ConsoleUpdateFailure : public ConsoleUpdate,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConsoleUpdateFailure, ShowsTheFailureTextsAndEnablesTheButton) {
    images_[0] = UnpaddedUsbImage(kFlashSerial, 1 << 20, 4);
    SimProcess sim(GetParam().simArgs);
    StartWindow(sim);
    Tick("1068");
    const UpdateRun run = Update();
    ASSERT_EQ(run.boxes.size(), GetParam().boxes.size());
    for (std::size_t i = 0; i < run.boxes.size(); ++i)
        EXPECT_EQ(run.boxes[i].text.toStdString(), GetParam().boxes[i].toStdString()) << i;
    EXPECT_TRUE(run.report.contains(QStringLiteral("语音文件更新失败，！\r\n")));
    EXPECT_FALSE(run.buttonEnabledDuringRun);
    EXPECT_TRUE(run.buttonEnabledAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleUpdateFailure,
                         ::testing::Values(FailureCase{"WrongModelKey",
                                                       {"--wrong-key"},
                                                       {QStringLiteral("电子狗设备错误！\n"),
                                                        QStringLiteral("语音文件错误!\r\n")}},
                                           FailureCase{"DetachDuringThePayload",
                                                       {"--detach-after", "100000"},
                                                       {QStringLiteral("语音文件错误!\r\n")}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleUpdate, DetachBeforeTheMapStageEndsTheRunWithoutSummary) {
    SimProcess sim;
    StartWindow(sim);
    Tick("1068");
    Tick("1069");
    bool detached = false;
    const UpdateRun run = Update([&] {
        if (!detached && !sim.FlashLog().empty()) {
            sim.Command("detach");  // during the pause before the map stage
            detached = true;
        }
    });
    ASSERT_TRUE(detached);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text.toStdString(), "USB disconnect!\n\nCheck USB!");
    EXPECT_EQ(run.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(sim.FlashLog().size(), 1u);
    EXPECT_TRUE(run.report.contains(QStringLiteral("语音文件更新完成！\r\n")));
    EXPECT_FALSE(run.report.contains(QStringLiteral("数据库文件更新开始")));
    EXPECT_FALSE(run.buttonEnabledDuringRun);
    EXPECT_TRUE(run.buttonEnabledAfter);
}

TEST_F(ConsoleUpdate, EarlyEndsShowOneBoxAndLeaveTheButtonAlone) {
    SimProcess sim;
    StartWindow(sim);
    UpdateRun run = Update();  // nothing ticked
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text.toStdString(), "请选择要升级的文件！");
    EXPECT_TRUE(run.buttonEnabledAfter);

    sim.Command("detach");
    ASSERT_TRUE(WaitUntil([&] { return !window_->m_UsbPresent.load(); }, 10000ms));
    Tick("1068");
    run = Update();
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text.toStdString(),
              "         USB没连接\n\r请检查电子设备与电脑是不是连接正常!");
    EXPECT_TRUE(run.buttonEnabledAfter);
    EXPECT_TRUE(sim.FlashLog().empty());
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The window and tarvo-cli against one device: whichever comes second ends
// at once and names the run that talks to the device, which goes on.
TEST_F(ConsoleUpdate, TheWindowAndTheCommandLineNeverUpdateOneDeviceAtOnce) {
    images_[0] = UnpaddedUsbImage(kFlashSerial, 400000, 4);  // 4 s at the simulator's pace
    SimProcess sim({"--usb-rate", "100000"});
    // The window (this process) and tarvo-cli keep their locks in one folder.
    ScopedEnv runtime("XDG_RUNTIME_DIR", folder_.path());
    StartWindow(sim);
    Tick("1068");
    auto env = sim.ClientEnvironment();
    env["XDG_RUNTIME_DIR"] = folder_.path();
    const std::vector<std::string> args = {"update", "--voice", "--package", folder_ / "qmzt.dll"};
    auto downloadsStarted = [&] {
        const std::string err = sim.Stderr();
        std::size_t count = 0;
        for (auto at = err.find("download started"); at != std::string::npos;
             at = err.find("download started", at + 1))
            ++count;
        return count;
    };

    // The window sends; tarvo-cli, started during its download, is refused.
    testing::ProcessResult refusedCli;
    std::thread cliRun;
    const UpdateRun first = Update([&] {
        if (!cliRun.joinable() && downloadsStarted() == 1)
            cliRun = std::thread([&] { refusedCli = testing::RunProgram("tarvo-cli", args, env); });
    });
    ASSERT_TRUE(cliRun.joinable()) << sim.Stderr();
    cliRun.join();
    EXPECT_EQ(refusedCli.exitCode, 8) << refusedCli.err;
    EXPECT_NE(refusedCli.err.find("device is busy: another update is running (pid " +
                                  std::to_string(::getpid()) + ")"),
              std::string::npos)
        << refusedCli.err;
    ASSERT_EQ(first.boxes.size(), 1u);
    EXPECT_EQ(first.boxes[0].text.toStdString(), "语音文件更新成功!\r\n");

    // tarvo-cli sends; the window's click gets a warning box naming it, and
    // the button stays enabled.
    testing::ProcessResult cli;
    cliRun = std::thread([&] { cli = testing::RunProgram("tarvo-cli", args, env); });
    ASSERT_TRUE(WaitUntil([&] { return downloadsStarted() == 2; }));
    const UpdateRun second = Update();
    const std::string text =
        second.boxes.empty() ? std::string() : second.boxes[0].text.toStdString();
    const pid_t pid = BusyPid(text);
    // The pid named is tarvo-cli's, read while it still runs.
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string owner(std::istreambuf_iterator<char>(cmdline), {});
    cliRun.join();
    ASSERT_EQ(second.boxes.size(), 1u);
    EXPECT_EQ(second.boxes[0].icon, MessageIcon::Warning);
    ASSERT_GT(pid, 0) << text;
    EXPECT_EQ(text, "device is busy: another update is running (pid " + std::to_string(pid) + ")");
    EXPECT_NE(owner.find("tarvo-cli"), std::string::npos) << owner;
    EXPECT_TRUE(second.buttonEnabledAfter);
    EXPECT_EQ(second.report, first.report);  // nothing was unpacked
    EXPECT_EQ(cli.exitCode, 0) << cli.err;

    ASSERT_TRUE(sim.WaitForFlashLog(2));
    ASSERT_EQ(sim.FlashLog().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(sim.FlashLog()[i].find("verdict=ok"), std::string::npos) << sim.FlashLog()[i];
        EXPECT_EQ(ReadBytes(sim.FlashFile(i)).size(), 20 + images_[0].size() - 1024) << i;
    }
}

// Closing the window while a run goes on: the run stops where it is (the
// download dialog ends, no later stage starts), shows no summary, removes the
// unpacked images and their folder, and the window closes.
struct CloseCase {
    const char* name;
    bool duringTheDownload;  // else in the pause before the map stage

    friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class ConsoleUpdateClosed : public ConsoleUpdate,
                            public ::testing::WithParamInterface<CloseCase> {};

// What a folder holds, for a failure's message.
std::string LeftIn(const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names += entry.path().string() + " ";
    return names;
}

// Serial flash: the device records a transfer cut short as such.
constexpr std::uint8_t kCutShortFlash = kFlashSerial;

TEST_P(ConsoleUpdateClosed, StopsTheRunAndLeavesNoImage) {
    images_[1] = UnpaddedUsbImage(kCutShortFlash, 1 << 20, 2);
    SimProcess sim({"--usb-rate", "200000"});
    std::filesystem::create_directory(folder_ / "tmp");
    ::setenv("TMP", (folder_ / "tmp").c_str(), 1);
    StartWindow(sim);
    Tick("1069");
    bool closed = false;
    const UpdateRun run = Update([&] {
        if (closed)
            return;
        if (GetParam().duringTheDownload) {
            CUsbDwn* dialog = window_->activeDownload_;
            if (!dialog || dialog->m_Progress->GetPos() == 0)
                return;
        } else if (!window_->m_Report.contains(QStringLiteral("升级程序解压完成"))) {
            return;
        }
        closed = true;
        window_->close();
    });
    ::unsetenv("TMP");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text.toStdString();
    EXPECT_FALSE(run.report.contains(QStringLiteral("数据库文件更新完成")));
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "tmp")) << LeftIn(folder_ / "tmp");
    if (GetParam().duringTheDownload) {
        ASSERT_TRUE(sim.WaitForFlashLog(1));
        EXPECT_EQ(sim.FlashLog()[0].find("verdict=ok"), std::string::npos) << sim.FlashLog()[0];
    } else {
        EXPECT_TRUE(sim.FlashLog().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleUpdateClosed,
                         ::testing::Values(CloseCase{"DuringTheDownload", true},
                                           CloseCase{"InThePauseBeforeTheStage", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program stopped while it sends the map: a signal ends it with 128 plus
// the signal's number and one line saying what was interrupted; closing the
// window or quitting the application ends it normally. Either way no
// unpacked image or temporary folder is left and the device holds no whole
// image.
struct StopCase {
    const char* name;
    int signal;        // 0: the stdin line below
    const char* line;  // "close" or "quit"
    int exitCode;

    friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
};

class ConsoleProgramStopped : public ConsoleUpdate,
                              public ::testing::WithParamInterface<StopCase> {};

TEST_P(ConsoleProgramStopped, LeavesNoImageBehind) {
    const StopCase& c = GetParam();
    images_[1] = UnpaddedUsbImage(kCutShortFlash, 1 << 20, 2);
    std::filesystem::create_directory(folder_ / "tmp");
    SimProcess sim({"--usb-rate", "200000"});
    Pack();
    auto env = sim.ClientEnvironment();
    env["TMP"] = folder_ / "tmp";  // for the update's folder only (Qt's files go by TMPDIR)
    env["QT_QPA_PLATFORM"] = "offscreen";
    testing::ChildProcess program(testing::BinDir() + "/../tests/console_update_driver",
                                  {folder_.path(), "map"}, env);
    ASSERT_TRUE(program.WaitForStdout("sending")) << program.Stderr();
    if (c.signal)
        program.Signal(c.signal);
    else
        program.Write(std::string(c.line) + "\n");
    const testing::ProcessResult result = program.Wait();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.signal)
        EXPECT_TRUE(result.err.ends_with(
            "tarvo: interrupted during the map download: the device may hold a partial image\n"))
            << result.err;
    else
        EXPECT_NE(result.out.find("ended"), std::string::npos) << result.out;
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "tmp")) << LeftIn(folder_ / "tmp");
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_EQ(sim.FlashLog()[0].find("verdict=ok"), std::string::npos) << sim.FlashLog()[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleProgramStopped,
                         ::testing::Values(StopCase{"Sigint", SIGINT, "", 128 + SIGINT},
                                           StopCase{"Sigterm", SIGTERM, "", 128 + SIGTERM},
                                           StopCase{"Sighup", SIGHUP, "", 128 + SIGHUP},
                                           StopCase{"WindowClosed", 0, "close", 0},
                                           StopCase{"ApplicationQuits", 0, "quit", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo
