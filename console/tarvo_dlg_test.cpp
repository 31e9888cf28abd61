/*
 * Drives a real CTarvoDlg on the Qt event loop and checks it through its child controls, found by
 * object name, and through its own members. Most tests build a Window, which gives the dialog a
 * fake USB link and keeps a pointer to it, so that a test plugs or unplugs the device by setting
 * `present` and then waits for the dialog's poll timer to see it. A click or a direct call takes
 * effect before it returns, while polls and posted notices need WaitUntil, which lets the event
 * loop run. The message box recorder, the key file variable and the tool openers reach beyond one
 * window, so they must be in place before the step that uses them and gone afterwards.
 */
#include "console/tarvo_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <fstream>
#include <optional>
#include <ostream>
#include <thread>

#include "console/artwork.h"
#include "console/device_chooser.h"
#include "guisupport/message_box.h"
#include "tests/support/fake_usb_link.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeUsbLink;
using testing::PeerClosed;
using testing::ScratchFolder;
using testing::WaitUntil;

// Slack on top of a poll period for a loaded machine: under a sanitizer with
// many tests at once, the window's first paint alone has taken over 1.5 s.
// The periods themselves are checked on the timer.
constexpr auto kSlack = 5000ms;

// Holds a shown dialog and a borrowed pointer to its link. The dialog takes the link over, so
// `link` may be used only while `dlg` lives.
struct Window {
    FakeUsbLink* link;
    std::unique_ptr<CTarvoDlg> dlg;

    explicit Window(bool advanced = false) {
        auto fake = std::make_unique<FakeUsbLink>();
        // Taken before the move below, which leaves `fake` empty.
        link = fake.get();
        dlg = std::make_unique<CTarvoDlg>(std::move(fake), advanced);
        dlg->show();
    }
    template <typename T = QWidget>
    T* Control(const char* name) {
        // findChild searches nested children too, so controls inside group boxes are found. A
        // wrong name or a control of another type gives null and records a failure, but does not
        // stop the test.
        T* control = dlg->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QString Status() { return Control<QLabel>("1045")->text(); }
    QTimer* Timer() { return dlg->findChild<QTimer*>(QStringLiteral("timer1")); }
};

TEST(TarvoDlg, WindowIsTheBannerWidthAnd120PixelsTallerCentredOnTheScreen) {
    Window w;
    EXPECT_EQ(w.dlg->windowTitle(), QStringLiteral("GPS更新服务"));
    EXPECT_EQ(w.dlg->size(), QSize(500, 353));
    QRect screen = w.dlg->screen()->geometry();
    // Both halves are whole-number divisions: on a 1920 by 1080 screen at the origin the window
    // lies at x = 960 - 250 = 710 and y = 540 - 176 = 364.
    EXPECT_EQ(w.dlg->pos(), QPoint(screen.x() + screen.width() / 2 - 250,
                                   screen.y() + screen.height() / 2 - 353 / 2));
}

TEST(TarvoDlg, OnlyTheShippedControlsShowAndTheyLieBelowTheBanner) {
    Window w;
    const QRect client = w.dlg->rect();
    for (const char* name : {"1010", "1045", "1068", "1069", "1067", "groupUpdateChoice"}) {
        QWidget* control = w.Control(name);
        EXPECT_TRUE(control->isVisible()) << name;
        // geometry() is relative to the control's parent, so this comparison suits direct children
        // of the dialog; a nested control has to be mapped first, as the advanced layout test
        // does.
        EXPECT_TRUE(client.contains(control->geometry())) << name;
        EXPECT_GE(control->y(), kBannerHeight) << name;
    }
    // Shown in the window's table but outside the client area.
    EXPECT_GE(w.Control("1026")->y(), client.height());
    // isVisible() is also false for a control whose parent is hidden, so a control in a hidden
    // group passes without being hidden itself.
    for (const char* name :
         {"1003",      "1006",        "1009",       "1011",       "1014",       "1019",
          "1017",      "1020",        "1025",       "1027",       "1021",       "1035",
          "1060",      "1063",        "1012",       "1070",       "1071",       "1078",
          "groupKeys", "groupReport", "groupStep1", "groupStep2", "groupStep3", "picture153"})
        EXPECT_FALSE(w.Control(name)->isVisible()) << name;
}

TEST(TarvoDlg, AdvancedLayoutShowsTheHiddenControlsWithoutOverlappingTheBanner) {
    Window w(true);
    for (const char* name : {"1003", "1006", "1009", "1011", "1014", "1019", "1020", "1025", "1017",
                             "1027", "1021", "1035", "1060", "1012", "1070", "1071", "1078"}) {
        QWidget* control = w.Control(name);
        EXPECT_TRUE(control->isVisible()) << name;
        // A control in a group box has coordinates relative to that box. Mapping its corner to the
        // window makes the checks against the client area and the banner compare like with like.
        QRect inWindow(control->mapTo(w.dlg.get(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(w.dlg->rect().contains(inWindow)) << name;
        EXPECT_FALSE(inWindow.intersects(QRect(0, 0, kBannerWidth, kBannerHeight))) << name;
    }
    EXPECT_TRUE(w.Control("1010")->isVisible());
}

TEST(TarvoDlg, StatusLineFollowsThePresencePollWithinEachPeriod) {
    Window w;
    // The first poll has yet to run, so the label still holds its starting text and no device
    // state is claimed.
    EXPECT_EQ(w.Status(), QStringLiteral("USB: x"));
    EXPECT_EQ(w.dlg->m_KeyChoice, 10);

    QElapsedTimer clock;
    clock.start();
    // The link starts without a device, so the first poll must turn the starting text into a
    // failure, with Read USB off and the slower or faster timer period chosen by that result.
    ASSERT_TRUE(WaitUntil([&] { return w.Status() == QStringLiteral("USB连接状态: 失败"); },
                          kFirstPollMs * 1ms + kSlack));
    EXPECT_EQ(w.Timer()->interval(), kPollAbsentMs);
    EXPECT_FALSE(w.Control("1060")->isEnabled());
    EXPECT_FALSE(w.dlg->m_UsbPresent);

    w.link->present = true;
    // A change is seen at the next tick, so the wait is bounded by the period of the state being
    // left: the absent period here, the present period when the device is unplugged below.
    ASSERT_TRUE(WaitUntil([&] { return w.Status() == QStringLiteral("USB连接状态: 成功"); },
                          kPollAbsentMs * 1ms + kSlack));
    EXPECT_EQ(w.Timer()->interval(), kPollPresentMs);
    EXPECT_TRUE(w.Control("1060")->isEnabled());
    EXPECT_TRUE(w.dlg->m_UsbPresent);
    for (int peer : w.link->DevicePeers())
        EXPECT_TRUE(PeerClosed(peer));  // every presence test closed its descriptor

    w.link->present = false;
    ASSERT_TRUE(WaitUntil([&] { return w.Status() == QStringLiteral("USB连接状态: 失败"); },
                          kPollPresentMs * 1ms + kSlack));
    EXPECT_FALSE(w.Control("1060")->isEnabled());
}

TEST(TarvoDlg, WithoutTheLinkLibraryTheDeviceIsAbsent) {
    // No link given: the window loads the library itself, and none lies
    // beside the test program.
    ASSERT_FALSE(LibraryUsbLink::Load());
    // Built without the Window helper, because that always supplies a fake link and would bypass
    // the loading of the library.
    CTarvoDlg dlg;
    dlg.show();
    auto* status = dlg.findChild<QLabel*>(QStringLiteral("1045"));
    EXPECT_TRUE(WaitUntil([&] { return status->text() == QStringLiteral("USB连接状态: 失败"); },
                          kFirstPollMs * 1ms + kSlack));
    EXPECT_FALSE(dlg.findChild<QPushButton*>(QStringLiteral("1060"))->isEnabled());
}

// The parameter is the object name of the check box.
class CheckBoxTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckBoxTest, EachClickFlipsItsMember) {
    Window w;
    const QString name = QString::fromLatin1(GetParam());
    // Picks the member that belongs to the box. A name other than 1068 and 1069 falls through to
    // m_UpdateSoftware, which is right for 1067; a further box needs its own branch here.
    int CTarvoDlg::*member = name == QLatin1String("1068")   ? &CTarvoDlg::m_UpdateVoice
                             : name == QLatin1String("1069") ? &CTarvoDlg::m_UpdateMap
                                                             : &CTarvoDlg::m_UpdateSoftware;
    auto* box = w.Control<QCheckBox>(GetParam());
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_EQ((*w.dlg).*member, 1);
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_EQ((*w.dlg).*member, 0);
    EXPECT_FALSE(box->isChecked());
    // The tested member is back at 0, so a sum other than 0 means that the clicks left one of the
    // other two set.
    EXPECT_EQ(w.dlg->m_UpdateVoice + w.dlg->m_UpdateMap + w.dlg->m_UpdateSoftware, 0);
}

INSTANTIATE_TEST_SUITE_P(UpdateChoice, CheckBoxTest, ::testing::Values("1068", "1069", "1067"));

// The parameter is the model index that a click on the radio button must store.
class KeyRadioTest : public ::testing::TestWithParam<int> {};

TEST_P(KeyRadioTest, SetsTheModelIndexAndStaysOnAfterARefresh) {
    Window w(true);
    int index = GetParam();
    // The object names run on from the index: 0 gives "1071" and 7 gives "1078". The temporary
    // byte array lives until the call ends, so the pointer stays valid for the lookup.
    auto* radio = w.Control<QRadioButton>(QByteArray::number(1071 + index).constData());
    // 10 lies outside the indexes 0 to 7 that the buttons give, and stands for no choice: no
    // button may be on.
    EXPECT_EQ(w.dlg->m_KeyChoice, 10);
    for (auto* any : w.dlg->findChildren<QRadioButton*>())
        EXPECT_FALSE(any->isChecked());
    radio->click();
    EXPECT_EQ(w.dlg->m_KeyChoice, index);
    // A refresh must not undo the click, so the button and m_KeyChoice have to agree.
    w.dlg->UpdateData();
    EXPECT_TRUE(radio->isChecked());
}

// The upper bound of Range is excluded: the cases are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Models, KeyRadioTest, ::testing::Range(0, 8));

struct MonitorCase {
    int held;  // characters in the monitor before the text arrives
    // Whether the held text is dropped, leaving only the new text.
    bool emptied;
};

// The test framework finds this by the argument's namespace and uses it in failure messages, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const MonitorCase& c, std::ostream* out) {
    *out << c.held << " characters held";
}

class MonitorLimitTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(MonitorLimitTest, EmptiesOnlyPastTheLimit) {
    Window w;
    auto* edit = w.Control<QPlainTextEdit>("1035");
    const QString held(GetParam().held, QLatin1Char('x'));
    edit->setPlainText(held);
    w.dlg->OnMainNotifyText(QStringLiteral("ab\r\n"));
    // The limit applies to what is held before the new text is added. With 16384 characters held,
    // the three of "ab\n" are appended and 16387 remain; with 16385 held, the edit is emptied
    // first and only "ab\n" remains. The carriage return is gone in both cases.
    EXPECT_EQ(edit->toPlainText(), GetParam().emptied ? QStringLiteral("ab\n") : held + "ab\n");
}

// The cases sit on both sides of the limit, so a comparison that is off by one fails here.
INSTANTIATE_TEST_SUITE_P(Limit, MonitorLimitTest,
                         ::testing::Values(MonitorCase{0, false}, MonitorCase{16383, false},
                                           MonitorCase{16384, false}, MonitorCase{16385, true}));

TEST(TarvoDlg, ReadUsbRequestsTheDeviceTextAndShowsItUntilTheDeviceIsGone) {
    Window w;
    auto* readUsb = w.Control<QPushButton>("1060");
    w.link->present = true;
    // Read USB is off until a poll has found the device; a click on a disabled button would do
    // nothing.
    ASSERT_TRUE(WaitUntil([&] { return readUsb->isEnabled(); }, kFirstPollMs * 1ms + kSlack));
    readUsb->click();
    EXPECT_FALSE(readUsb->isEnabled());
    EXPECT_TRUE(w.dlg->m_Monitoring);
    char request = 0;
    // The peer is the device's end of the pipe, so this reads what the click sent: a single '@' as
    // the request for text.
    ASSERT_EQ(::read(w.link->PipePeer(kUsbWritePipe), &request, 1), 1);
    EXPECT_EQ(request, '@');

    // The peer stays negative until the window has opened its read pipe, which may be after the
    // click has returned, so the answer cannot be written before this wait ends.
    ASSERT_TRUE(WaitUntil([&] { return w.link->PipePeer(kUsbReadPipe) >= 0; }));
    // 29 bytes, as each Chinese character takes three in UTF-8, but 24 characters in the edit: the
    // carriage return is dropped and the bytes are decoded. The size passed to write() must be the
    // byte count.
    const std::string text = "speed cameras: 1024\r\n版本 2";
    ASSERT_EQ(::write(w.link->PipePeer(kUsbReadPipe), text.data(), text.size()),
              ssize_t(text.size()));
    auto* edit = w.Control<QPlainTextEdit>("1035");
    EXPECT_TRUE(WaitUntil(
        [&] { return edit->toPlainText() == QStringLiteral("speed cameras: 1024\n版本 2"); }));

    // A present device keeps Read USB off while the monitor runs.
    w.dlg->OnTimer();
    // OnTimer() was called directly, so a full poll has run by now, with the device still present.
    EXPECT_FALSE(readUsb->isEnabled());

    w.link->present = false;
    ASSERT_TRUE(WaitUntil([&] { return !w.dlg->m_Monitoring; }, kPollPresentMs * 1ms + kSlack));
    // Losing the device must also close the window's end of the read pipe, not merely clear
    // m_Monitoring.
    EXPECT_TRUE(PeerClosed(w.link->PipePeer(kUsbReadPipe)));
    w.link->present = true;
    // Proves that the monitor's end released the button: if the window still counted the monitor
    // as running, the returned device would leave Read USB off.
    EXPECT_TRUE(WaitUntil([&] { return readUsb->isEnabled(); }, kPollAbsentMs * 1ms + kSlack));
}

TEST(TarvoDlg, ReadUsbWithoutThePipeSaysSoAndStaysEnabled) {
    Window w;
    // Only the opening of the write pipe fails. The presence test still succeeds, so the button
    // can be enabled and clicked.
    w.link->FailPipe(kUsbWritePipe);
    w.link->present = true;
    auto* readUsb = w.Control<QPushButton>("1060");
    ASSERT_TRUE(WaitUntil([&] { return readUsb->isEnabled(); }, kFirstPollMs * 1ms + kSlack));
    // Must exist before the click, so that the box raised inside it is recorded and the click
    // returns to the test.
    MessageBoxRecorder boxes;
    readUsb->click();
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].text, QStringLiteral("Can't open USB device.\n"));
    EXPECT_EQ(boxes.records()[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes.records()[0].icon, MessageIcon::Information);
    EXPECT_TRUE(readUsb->isEnabled());
    // A failed start leaves the state as it was, so the user can click again.
    EXPECT_FALSE(w.dlg->m_Monitoring);
}

TEST(TarvoDlg, WorkerThreadsReachTheWindowByPostAndBySend) {
    Window w;
    auto* update = w.Control<QPushButton>("1010");
    // join() proves that the post has returned, while this thread, which is the window's, has not
    // yet run any events.
    std::thread([] { PostMainNotifyButton(false); }).join();
    EXPECT_TRUE(update->isEnabled());  // posted: nothing until the window's thread runs it
    ASSERT_TRUE(WaitUntil([&] { return !update->isEnabled(); }));
    std::thread([] { PostMainNotifyButton(true); }).join();
    ASSERT_TRUE(WaitUntil([&] { return update->isEnabled(); }));

    auto* edit = w.Control<QPlainTextEdit>("1035");
    std::atomic<bool> returned{false};
    // Not joined at once, unlike the posts above. SendSerialText waits for the window's thread to
    // take the text, and that is this thread: joining before WaitUntil has run the event loop
    // would leave each waiting for the other.
    std::thread sender([&] {
        // The length is given because the text holds a zero byte: 9 characters, the zero and 4
        // more make 14. Only the part before the zero may reach the edit.
        SendSerialText(QByteArray("port text\0tail", 14));
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    // Sent: the text was in the edit before the sender went on.
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("port text"));
    sender.join();
}

TEST(TarvoDlg, SerialTextIsCutToOneTextBuffer) {
    Window w;
    w.dlg->OnSerialText(QByteArray(2000, 'a'));
    // Of 2000 bytes the first 1023 are shown and the other 977 are dropped.
    EXPECT_EQ(w.Control<QPlainTextEdit>("1035")->toPlainText(), QString(1023, QLatin1Char('a')));
}

TEST(TarvoDlg, AboutCommandOpensTheAboutBoxAndOtherCommandsDoNot) {
    Window w;
    QStringList opened;
    QTimer closer;
    // The About box runs its own event loop inside OnSysCommand, so the test cannot go on until
    // the box closes. This timer fires within that loop, notes the title and closes the box; it
    // leaves the dialog under test alone.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != w.dlg.get()) {
            opened << modal->windowTitle();
            modal->close();
        }
    });
    closer.start(20);
    w.dlg->OnSysCommand(0x0020);
    w.dlg->OnSysCommand(kAboutCommand);
    // Exactly one title: had the first command opened a box too, the list would hold two entries.
    EXPECT_EQ(opened, QStringList{QStringLiteral("Vorn for Zell Information")});
}

TEST(TarvoDlg, ExitUnloadsTheLinkAndClosesAsCancel) {
    Window w;
    // click() works on a hidden button as long as it is enabled, so the standard layout serves for
    // this test.
    w.Control<QPushButton>("1012")->click();
    EXPECT_TRUE(w.link->unloaded);
    EXPECT_EQ(w.dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(w.dlg->isVisible());
}

TEST(TarvoDlg, EnterClosesAsOkAndEscapeAsCancel) {
    for (auto [key, result] : {std::pair{Qt::Key_Return, QDialog::Accepted},
                               std::pair{Qt::Key_Escape, QDialog::Rejected}}) {
        // A fresh window for each key, since the first key closes its window.
        Window w;
        // A new dialog's result is 0, which equals Rejected. Without another value here, the
        // Escape case would pass even if the key did nothing.
        w.dlg->setResult(-1);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Delivered to the dialog itself and before the call returns, whichever control has the
        // focus.
        QApplication::sendEvent(w.dlg.get(), &press);
        EXPECT_EQ(w.dlg->result(), result) << key;
        EXPECT_FALSE(w.dlg->isVisible()) << key;
    }
}

TEST(TarvoDlg, ToolButtonsOpenTheirRegisteredTool) {
    Window w;
    w.Control<QPushButton>("1027")->click();  // nothing registered: nothing happens
    int opened = 0;
    // The opener is kept outside the window and refers to the local counter, so it has to be
    // removed before the test ends.
    SetContentToolOpener(ContentTool::HeaderGeneration, [&] { ++opened; });
    w.Control<QPushButton>("1027")->click();
    // This button belongs to another tool, which has no opener, so the count must stay at 1.
    w.Control<QPushButton>("1017")->click();
    SetContentToolOpener(ContentTool::HeaderGeneration, nullptr);
    EXPECT_EQ(opened, 1);
}

TEST(TarvoDlg, BrowseSelectsTheSoftwareImageAndResetClearsTheStage) {
    Window w;
    QString answer;
    // Takes the place of the file dialog. It reads `answer` anew at each click, so changing the
    // variable changes what the next click gets.
    w.dlg->chooseFile_ = [&] { return answer; };
    // Switched off first, so that the later check shows the selection itself turning it on.
    w.dlg->m_UpdateButton->setEnabled(false);
    w.Control<QPushButton>("1009")->click();  // cancelled: nothing chosen
    EXPECT_EQ(w.dlg->m_StatusList->count(), 0);
    EXPECT_FALSE(w.dlg->m_UpdateButton->isEnabled());

    answer = QStringLiteral("/images/edogsoftware.hdr");
    w.Control<QPushButton>("1009")->click();
    EXPECT_EQ(w.dlg->m_SoftwarePath, answer);
    EXPECT_EQ(w.Control<QLineEdit>("1011")->text(), answer);
    ASSERT_EQ(w.dlg->m_StatusList->count(), 1);
    EXPECT_EQ(w.dlg->m_StatusList->item(0)->text(), answer + QStringLiteral(" Selected ..."));
    EXPECT_TRUE(w.dlg->m_UpdateButton->isEnabled());

    // Every part of the stage is given a value first; otherwise the checks after the reset would
    // hold for parts it never touched.
    w.dlg->m_VoicePath = w.dlg->m_MapPath = QStringLiteral("x");
    w.dlg->m_Progress->SetPos(40);
    w.dlg->m_MonitorEdit->setPlainText(QStringLiteral("device text"));
    w.Control<QPushButton>("1006")->click();
    EXPECT_EQ(w.dlg->m_StatusList->count(), 0);
    EXPECT_TRUE(w.dlg->m_SoftwarePath.isEmpty() && w.dlg->m_VoicePath.isEmpty() &&
                w.dlg->m_MapPath.isEmpty());
    EXPECT_TRUE(w.Control<QLineEdit>("1011")->text().isEmpty());
    EXPECT_EQ(w.dlg->m_Progress->GetPos(), 0);
    EXPECT_TRUE(w.dlg->m_MonitorEdit->toPlainText().isEmpty());
}

TEST(TarvoDlg, UpdateWithoutTheKeyFileSaysWhichFileIsMissing) {
    ScratchFolder folder;
    ::setenv("TARVO_KEYS", (folder / "absent-keys.conf").c_str(), 1);
    Window w;
    w.link->present = true;
    ASSERT_TRUE(
        WaitUntil([&] { return w.dlg->m_UsbPresent.load(); }, kPollAbsentMs * 1ms + kSlack));
    // With the device present and one item ticked, neither a missing device nor an empty choice
    // can be what stops the update.
    w.Control<QCheckBox>("1068")->click();
    MessageBoxRecorder boxes;
    w.dlg->m_UpdateButton->click();
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_TRUE(boxes.records()[0].text.contains(QStringLiteral("absent-keys.conf")))
        << boxes.records()[0].text.toStdString();
    EXPECT_EQ(boxes.records()[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(w.dlg->m_UpdateButton->isEnabled());
    ::unsetenv("TARVO_KEYS");
}

// A key file other users can read is used, and the window says so: in a
// warning box once it is up and in its report.
TEST(TarvoDlg, KeyFileOthersCanReadIsUsedWithAWarning) {
    ScratchFolder folder;
    const std::string keys = folder / "keys.conf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the window reads it.
    std::ofstream(keys) << FormatModelKeyFile(testing::MakeTestKeyTable());
    // Set explicitly, because the mode of a newly created file depends on the umask of the
    // process.
    ASSERT_EQ(::chmod(keys.c_str(), 0644), 0);
    ::setenv("TARVO_KEYS", keys.c_str(), 1);
    // Made before the window, since the warning comes up by itself once the window is shown.
    MessageBoxRecorder boxes;
    Window w;
    ::unsetenv("TARVO_KEYS");
    // The variable is already unset again, so the key file must have been read while the window
    // was being built.
    EXPECT_TRUE(w.dlg->modelKeys_.loaded());
    ASSERT_TRUE(WaitUntil([&] { return !boxes.records().empty(); }, kSlack));
    ASSERT_EQ(boxes.records().size(), 1u);
    const QString expected = QString::fromStdString(
        keys + " can be read by other users (mode 0644): make it private with chmod 600 " + keys);
    EXPECT_EQ(boxes.records()[0].text, expected) << boxes.records()[0].text.toStdString();
    EXPECT_EQ(boxes.records()[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(w.dlg->m_Report.contains(QStringLiteral("warning: ") + expected));
}

// A link that records the devices the window selects for its runs.
class SelectingUsbLink : public FakeUsbLink {
  public:
    // Empty paths are kept as well: the window selects one after a run to take back its choice,
    // and the cases check for it.
    void SelectDevice(const std::string& path) override { selected.push_back(path); }
    std::vector<std::string> selected;
};

// Leaves the backend at its default, which the chooser shows as "usb".
ReachableDevice UsbDevice(const char* path, const char* serial) {
    ReachableDevice device;
    device.path = path;
    device.id = kPlaceholderUsbId;
    device.serial = serial;
    return device;
}

struct DeviceChoiceCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    int devices;                        // USB devices attached: 1-1, 1-2
    std::optional<std::string> answer;  // the chooser's answer; none: cancelled
    bool offered;                       // whether the chooser is offered
    std::vector<std::string> selected;  // the link's selections, the last one after the run
    bool runs;                          // whether the run starts (it shows a box either way)

    friend void PrintTo(const DeviceChoiceCase& c, std::ostream* out) { *out << c.name; }
};

class TarvoDlgDeviceChoice : public ::testing::TestWithParam<DeviceChoiceCase> {};

// The only device is used; among several the user is asked, and the choice
// lasts for the run; a cancelled choice starts nothing.
TEST_P(TarvoDlgDeviceChoice, UpdateUsesTheOnlyDeviceOrAsksWhichOne) {
    const DeviceChoiceCase& c = GetParam();
    ::unsetenv("KAVRIN_USB_DEVICE");
    ::unsetenv("KAVRIN_USB_BACKEND");
    // Window creates its own kind of link, so this test builds the dialog by hand and borrows the
    // link in the same way.
    auto owned = std::make_unique<SelectingUsbLink>();
    SelectingUsbLink* link = owned.get();
    link->present = true;
    CTarvoDlg dlg(std::move(owned));
    dlg.show();
    // This and chooseDevice_ replace the real device listing and the modal chooser; both must be
    // set before the click on the update button.
    dlg.listDevices_ = [&](const UsbSettings&) {
        std::vector<ReachableDevice> devices;
        if (c.devices >= 1)
            devices.push_back(UsbDevice("1-1", "EDOG0001"));
        if (c.devices >= 2)
            devices.push_back(UsbDevice("1-2", "EDOG0002"));
        return devices;
    };
    std::vector<std::string> offered;
    dlg.chooseDevice_ = [&](const std::vector<ReachableDevice>& devices) {
        // Records what the user would be offered. The list stays empty if the window never asks.
        for (const ReachableDevice& device : devices)
            offered.push_back(device.path);
        return c.answer;
    };
    ASSERT_TRUE(WaitUntil([&] { return dlg.m_UsbPresent.load(); }, kFirstPollMs * 1ms + kSlack));
    dlg.findChild<QCheckBox*>(QStringLiteral("1068"))->click();
    MessageBoxRecorder boxes;
    dlg.m_UpdateButton->click();
    const std::vector<std::string> expectedOffer =
        c.offered ? std::vector<std::string>{"1-1", "1-2"} : std::vector<std::string>{};
    EXPECT_EQ(offered, expectedOffer);
    // The click returns after the run has ended, so the reset is already in the list: one device
    // gives "1-1" and then the empty path.
    EXPECT_EQ(link->selected, c.selected);
    EXPECT_EQ(!boxes.records().empty(), c.runs);
    EXPECT_TRUE(dlg.m_UpdateButton->isEnabled());
}

// With no device the run still starts, but selects nothing. For the single device the chooser's
// answer is a cancel, so the run can start only if the chooser is not consulted. With two devices
// a cancel leaves the link untouched and starts no run.
INSTANTIATE_TEST_SUITE_P(
    Devices, TarvoDlgDeviceChoice,
    ::testing::Values(DeviceChoiceCase{"None", 0, std::nullopt, false, {}, true},
                      DeviceChoiceCase{"One", 1, std::nullopt, false, {"1-1", ""}, true},
                      DeviceChoiceCase{"TwoChosen", 2, "1-2", true, {"1-2", ""}, true},
                      DeviceChoiceCase{"TwoCancelled", 2, std::nullopt, true, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The chooser lists each device by path, id, serial number and backend, and
// gives the chosen one's path.
TEST(TarvoDlg, DeviceChooserListsEachDeviceAndGivesTheChosenPath) {
    Window w;
    QStringList items;
    QTimer chooser;
    // ChooseDeviceDialog blocks in its own event loop, so the answer has to come from a timer that
    // fires inside it. A tick before the dialog is up finds no input dialog and leaves the work to
    // the next one.
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        items = dialog->comboBoxItems();
        // The second line is chosen, so a chooser that gave back the first device whatever was
        // picked would fail.
        dialog->setTextValue(items.value(1));
        dialog->accept();
    });
    chooser.start(20);
    auto chosen = ChooseDeviceDialog(w.dlg.get(),
                                     {UsbDevice("1-1", "EDOG0001"), UsbDevice("1-2", "EDOG0002")});
    EXPECT_EQ(items, (QStringList{QStringLiteral("1-1  ffff:ed06  EDOG0001  usb"),
                                  QStringLiteral("1-2  ffff:ed06  EDOG0002  usb")}));
    // The result is the bare path, not the line of text that was picked.
    EXPECT_EQ(chosen, std::optional<std::string>("1-2"));
}

TEST(TarvoDlg, DownloadEndNoticeDoesNotEnableTheButtonDuringARun) {
    Window w;
    w.dlg->m_UpdateButton->setEnabled(false);
    // Set by hand to stand for a run in progress. The download dialog's sender thread posts this
    // notice when its transfer ends, which can be before the run itself is over.
    w.dlg->updateRunning_ = true;
    w.dlg->OnMainNotifyButton(true);
    EXPECT_FALSE(w.dlg->m_UpdateButton->isEnabled());
    w.dlg->updateRunning_ = false;
    // With no run in progress the same notice does enable the button.
    w.dlg->OnMainNotifyButton(true);
    EXPECT_TRUE(w.dlg->m_UpdateButton->isEnabled());
}

}  // namespace
}  // namespace tarvo
