// The USB download dialog against a device made of socket pairs: what the
// fields and the bar show, when the dialog ends itself, the outcome it hands
// back, and that Enter and Escape stop a transfer without a hang.
#include "console/usb_dwn.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <thread>

#include "formats/download_header.h"
#include "guisupport/message_box.h"
#include "link/usb_handshake.h"
#include "tests/support/fake_usb_link.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;
using testing::WaitUntil;

// A device on the far ends of two seqpacket socket pairs, reached through
// itself as the USB link.
class SocketDevice : public UsbLink {
  public:
    // Each of the four answers the challenge with a reply; they differ in the key behind that
    // reply and in what becomes of the bytes that follow.
    enum class Behaviour {
        kTakesEverything,
        kWrongKey,
        kStalls,          // passes the handshake, then takes nothing
        kUnplugsAt64KiB,  // passes the handshake, closes both pipes after 64 KiB
    };

    // Seqpacket sockets keep message boundaries, so one host write arrives as one read and a
    // frame's length can be checked. Of each pair, index 0 is the host's end and index 1 the
    // device's. The key is worked out before the thread starts, because Run reads it without a
    // lock.
    explicit SocketDevice(Behaviour behaviour) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pipe00_), 0);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pipe01_), 0);
        Key answer;
        // Model 10 from the test key table is also what the fixture gives the dialog, so an
        // unaltered key passes the handshake. The second output has to be supplied but is not used
        // here.
        ModelKeysOf(testing::MakeTestKeyTable(), 10, modelKey_, answer);
        thread_ = std::thread([this, behaviour] { Run(behaviour); });
    }
    // The thread is joined before any descriptor is closed, since Run may still be polling one.
    // Ends handed to the host or closed by the unplugging hold -1 and are skipped.
    ~SocketDevice() {
        Stop();
        for (int fd : {pipe00_[0], pipe00_[1], pipe01_[0], pipe01_[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // Each host end once; the dialog owns it after.
    int OpenDev() override { return -1; }
    int OpenFile(const char* name) override {
        int& end = std::string(name) == "PIPE00" ? pipe00_[0] : pipe01_[0];
        // A name other than PIPE00 gets the second pipe. The exchange leaves -1 behind, so a
        // second open fails, Opened turns true for the write pipe, and the destructor leaves the
        // host's descriptor alone.
        return std::exchange(end, -1);
    }
    void Unload() override {}

    // Whether the write pipe was opened.
    bool Opened() const { return pipe00_[0] < 0; }

    // What the device took after the handshake, once it has taken count bytes
    // (or 3 s have passed); stops the device.
    const std::vector<std::uint8_t>& Received(std::size_t count) {
        // Only the atomic count is looked at while the device thread runs; the vector has no lock
        // of its own.
        for (int i = 0; i < 300 && receivedCount_ < count; ++i)
            std::this_thread::sleep_for(10ms);
        // Once the thread is joined nothing appends to received_, so the caller can read it
        // through the reference for as long as the device exists.
        Stop();
        return received_;
    }

  private:
    // May be called repeatedly, as by Received and then the destructor: joinable is false after
    // the first join. The thread notices done_ after one poll or sleep, about 50 ms at most.
    void Stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // Plays the device's half on its own thread: the challenge and the answer come in on PIPE00,
    // the reply goes out on PIPE01, and after that the behaviour decides what happens to the
    // payload. An early return simply leaves the host without a partner.
    void Run(Behaviour behaviour) {
        std::vector<std::uint8_t> frame(4096);
        // Read shrinks the frame to the length of the transfer, so this also refuses a challenge
        // that is not exactly 64 bytes.
        if (!Read(frame) || frame.size() != 64)
            return;
        HandshakeFrame challenge;
        std::copy_n(frame.begin(), 64, challenge.begin());
        // A copy is altered, so modelKey_ itself keeps the right value. One flipped bit gives a
        // well-formed reply made with a key the host does not expect.
        Key key = modelKey_;
        if (behaviour == Behaviour::kWrongKey)
            key[0] ^= 1;
        const HandshakeFrame reply =
            EncodeReply(challenge, key, testing::MakeTestKeyTable().mixTable);
        if (::write(pipe01_[1], reply.data(), reply.size()) != 64)
            return;
        // Taken off the pipe separately, so that received_ starts with the download header and not
        // with handshake bytes.
        if (!Read(frame))  // the answer
            return;
        while (!done_) {
            // The pipe stays open but unread, so the host's writes succeed until the socket
            // buffers are full and then block.
            if (behaviour == Behaviour::kStalls) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            // Tested before each read, so the pipes close on the first pass after the total
            // reaches 65536 bytes. The exchanges leave -1, which keeps the destructor from closing
            // the same descriptor numbers a second time.
            if (behaviour == Behaviour::kUnplugsAt64KiB && received_.size() >= 64 * 1024) {
                ::close(std::exchange(pipe00_[1], -1));
                ::close(std::exchange(pipe01_[1], -1));
                return;
            }
            // After a failed read the frame may still be 4096 bytes long with nothing meaningful
            // in it, so it must not be appended. The loop goes round again until done_ is set.
            if (!Read(frame))
                continue;
            received_.insert(received_.end(), frame.begin(), frame.end());
            // Stored after the insert, so a waiter that sees the count reach its target knows
            // those bytes have been appended.
            receivedCount_ = received_.size();
        }
    }

    // One transfer, waiting at most 50 ms for it.
    bool Read(std::vector<std::uint8_t>& frame) {
        // The previous call cut the frame down to its transfer; without growing it again a longer
        // transfer would be truncated.
        frame.resize(4096);
        // Short polls let a stop request through quickly. A hundred of them at 50 ms each make
        // about 5 s of silence before the read gives up.
        for (int i = 0; i < 100 && !done_; ++i) {
            pollfd waiting{pipe00_[1], POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            ssize_t n = ::read(pipe00_[1], frame.data(), frame.size());
            // Zero means that the host has closed its end, a negative value that the read failed;
            // neither yields a frame.
            if (n <= 0)
                return false;
            frame.resize(static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    // In both pairs -1 marks an end that was handed out, closed or never created.
    int pipe00_[2] = {-1, -1};
    int pipe01_[2] = {-1, -1};
    Key modelKey_{};
    // Belongs to the device thread until Stop has joined it.
    std::vector<std::uint8_t> received_;
    // Atomic because the test's thread polls it while the device thread is still appending.
    std::atomic<std::size_t> receivedCount_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Gives each test its own folder, message box recorder and set of model 10 keys. Dialog passes on
// imagePath_, so MakeImage has to run first in a test that really sends an image.
class UsbDwnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const ModelKeyTable table = testing::MakeTestKeyTable();
        ModelKeysOf(table, 10, keys_.modelKey, keys_.answerValue);
        keys_.mixTable = table.mixTable;
    }

    // The dialog as the update run makes it: the image of MakeImage, the
    // voice stage's label and model 10's keys.
    std::unique_ptr<CUsbDwn> Dialog(UsbLink& link) {
        return std::make_unique<CUsbDwn>(link, imagePath_, QStringLiteral("语音文件"), keys_);
    }

    // A download image with a payload of exactly the given size (a NAND image,
    // which goes over USB unpadded).
    std::vector<std::uint8_t> MakeImage(std::size_t payload) {
        // The file is the 1024-byte header block followed directly by the payload. Without padding
        // file_size equals the payload, so the tests can expect exactly the payload's length at
        // the device.
        auto image = MakeHeaderBlock(
            FillDownloadHeader(payload, kPortUsb, kFlashNand, 0, PacketPadding::kNoPadding));
        auto data = testing::PatternBytes(payload, 7);
        image.insert(image.end(), data.begin(), data.end());
        imagePath_ = folder_ / "image.hdr";
        testing::WriteBytes(imagePath_, image);
        return image;
    }

    // Runs the dialog modally, as the update run does, ending it after 10 s at most.
    static void RunModal(CUsbDwn& dialog) {
        // The dialog is the timer's context, so a dialog destroyed earlier takes the pending call
        // with it. Tests that require less than 9 s can tell a dialog that ended by itself from
        // one ended by this timer.
        QTimer::singleShot(10000, &dialog, &QDialog::reject);
        dialog.exec();
    }

    // Controls carry their number as object name. The label must exist, because the result of the
    // search is used without a check.
    static QString Field(CUsbDwn& dialog, const char* id) {
        return dialog.findChild<QLabel*>(QString::fromLatin1(id))->text();
    }

    ScratchFolder folder_;
    MessageBoxRecorder boxes_;
    std::string imagePath_;
    UsbSessionKeys keys_;
};

class UsbDwnPayload : public UsbDwnTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UsbDwnPayload, WholePayloadClosesTheDialogShowingAHundred) {
    const std::size_t payload = GetParam();
    const auto image = MakeImage(payload);
    // Declared before the dialog and therefore destroyed after it, since the dialog holds on to
    // the link.
    SocketDevice device(SocketDevice::Behaviour::kTakesEverything);
    auto owned = Dialog(device);
    CUsbDwn& dialog = *owned;
    QElapsedTimer clock;
    clock.start();
    RunModal(dialog);
    EXPECT_LT(clock.elapsed(), 9000) << "the dialog did not end itself";

    EXPECT_TRUE(dialog.DownloadOk());
    EXPECT_TRUE(boxes_.records().empty());
    EXPECT_EQ(dialog.m_Progress->GetPos(), 100);
    EXPECT_EQ(dialog.m_Progress->PercentText(), QStringLiteral("100%"));
    EXPECT_EQ(Field(dialog, "1051").toStdString(), "语音文件");
    // Whole kilobytes, rounded down: 4100 bytes are shown as "4K/4K" and 1 MiB as "1024K/1024K".
    const std::string kb = std::to_string(payload / 1024);
    EXPECT_EQ(Field(dialog, "1046").toStdString(), kb + "K/" + kb + "K");
    // Time and speed change from run to run, so only the form of the closing summary is compared.
    EXPECT_TRUE(Field(dialog, "1050").contains(QRegularExpression("^\\d+ms, \\d+KB/s$")))
        << Field(dialog, "1050").toStdString();
    // The header's first 20 bytes, then the payload.
    const auto& received = device.Received(20 + payload);
    // Has to stop the test on failure: the comparisons below take their length from the image and
    // would run past the end of a shorter buffer.
    ASSERT_EQ(received.size(), 20 + payload);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 20, received.begin()));
    // The offsets differ because the whole 1024-byte block is in the file while only its first 20
    // bytes go to the device.
    EXPECT_TRUE(std::equal(image.begin() + 1024, image.end(), received.begin() + 20));
}

// 1024 bytes: the device's progress figure would be 102; 1 MiB: exactly 100.
INSTANTIATE_TEST_SUITE_P(Sizes, UsbDwnPayload, ::testing::Values(1024, 4100, 1 << 20));

// Each dialog hands back its own outcome: a refused session after a good one
// changes nothing of the first dialog's answer.
TEST_F(UsbDwnTest, EachDialogHandsBackItsOwnOutcome) {
    MakeImage(4096);
    SocketDevice good(SocketDevice::Behaviour::kTakesEverything);
    auto first = Dialog(good);
    RunModal(*first);
    SocketDevice refusing(SocketDevice::Behaviour::kWrongKey);
    auto second = Dialog(refusing);
    second->SetTimeouts(500, 1000);
    RunModal(*second);
    // Read after the second run has ended, with both dialogs alive, so an outcome shared between
    // them would show up here.
    EXPECT_TRUE(first->DownloadOk());
    EXPECT_FALSE(second->DownloadOk());
    EXPECT_EQ(good.Received(20 + 4096).size(), 20u + 4096u);
}

TEST_F(UsbDwnTest, LooksAsTheDeviceToolsShowIt) {
    MakeImage(1 << 20);
    // A device that takes nothing keeps the dialog open and mid-transfer while its look is
    // examined.
    SocketDevice device(SocketDevice::Behaviour::kStalls);
    auto owned = Dialog(device);
    CUsbDwn& dialog = *owned;
    dialog.open();
    // open returns before the dialog has set itself up, so the checks wait until the bar shows its
    // percentage.
    ASSERT_TRUE(WaitUntil([&] { return dialog.m_Progress->IsPercentShown(); }));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("下载状态"));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog.m_Progress->GetStartColor(), QColor(0, 128, 128));
    EXPECT_EQ(dialog.m_Progress->GetEndColor(), QColor(0, 0, 128));
    EXPECT_EQ(dialog.m_Progress->GetTextColor(), QColor(0, 128, 0));
    int lower, upper;
    dialog.m_Progress->GetRange(lower, upper);
    EXPECT_EQ(std::make_pair(lower, upper), std::make_pair(0, 100));
    for (const char* id : {"1051", "1014", "1048"})
        EXPECT_TRUE(dialog.findChild<QWidget*>(QString::fromLatin1(id))->isVisible()) << id;
    // These controls exist but stay hidden; the hidden fields are still filled, as the packet line
    // below shows.
    for (const char* id : {"1046", "1050", "1047", "1049", "1026", "1", "2"})
        EXPECT_FALSE(dialog.findChild<QWidget*>(QString::fromLatin1(id))->isVisible()) << id;
    EXPECT_TRUE(WaitUntil([&] { return Field(dialog, "1050") != QStringLiteral(".."); }));
    // 1048576 payload bytes in packets of 64 make the 16384.
    EXPECT_EQ(Field(dialog, "1050").toStdString(),
              "Serial Flash, Packet num: 16384, Tx size: 2048");
    dialog.reject();
}

class UsbDwnKeyStop : public UsbDwnTest, public ::testing::WithParamInterface<Qt::Key> {};

TEST_P(UsbDwnKeyStop, EndsAStalledTransferAtOnceAndLeavesFailure) {
    // Meant to be far more than the socket buffers can take, so the sender blocks with most of the
    // payload unsent. 4 MiB is also the 4096K awaited below.
    MakeImage(4 << 20);
    SocketDevice device(SocketDevice::Behaviour::kStalls);
    auto owned = Dialog(device);
    CUsbDwn& dialog = *owned;
    dialog.open();
    // Some kilobytes went; then the device's buffers are full and the sender waits.
    ASSERT_TRUE(WaitUntil([&] {
        // The placeholder ".." fails the first test and a report of nothing sent fails the second,
        // so this passes only once payload has gone out.
        const QString sizes = Field(dialog, "1046");
        return sizes.endsWith(QStringLiteral("K/4096K")) && !sizes.startsWith(QStringLiteral("0K"));
    }));
    // Leaves the sender time to fill the buffers and block inside a write, which is the state the
    // key press has to break.
    std::this_thread::sleep_for(100ms);
    QKeyEvent press(QEvent::KeyPress, GetParam(), Qt::NoModifier);
    QElapsedTimer clock;
    clock.start();
    // sendEvent returns only after the key has been handled, so the clock covers stopping the
    // blocked sender as well.
    QApplication::sendEvent(&dialog, &press);
    EXPECT_LT(clock.elapsed(), 2000) << "the stalled write was not stopped";
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.DownloadOk());
    // Return ends the dialog as Accepted although the transfer failed, so a caller must go by
    // DownloadOk and not by the dialog's result.
    EXPECT_EQ(dialog.result(),
              GetParam() == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(Keys, UsbDwnKeyStop, ::testing::Values(Qt::Key_Return, Qt::Key_Escape));

// The device reads about a sixteenth of the 1 MiB before it closes its pipes. The dialog has to
// end by itself, with the bar short of 100 and the reason left in field 1050.
TEST_F(UsbDwnTest, DeviceUnpluggedDuringThePayloadClosesTheDialogWithTheFailure) {
    MakeImage(1 << 20);
    SocketDevice device(SocketDevice::Behaviour::kUnplugsAt64KiB);
    auto owned = Dialog(device);
    CUsbDwn& dialog = *owned;
    QElapsedTimer clock;
    clock.start();
    RunModal(dialog);
    EXPECT_LT(clock.elapsed(), 9000) << "the dialog did not end itself";
    EXPECT_FALSE(dialog.DownloadOk());
    EXPECT_LT(dialog.m_Progress->GetPos(), 100);
    EXPECT_TRUE(Field(dialog, "1050").contains(QStringLiteral("transfer ended after")))
        << Field(dialog, "1050").toStdString();
}

// One way in which starting the transfer fails, with the message box it must raise. The behaviour
// has no effect when no device is attached.
struct InitFailureCase {
    const char* name;
    bool deviceAttached;
    SocketDevice::Behaviour behaviour;
    bool imagePresent;
    QString boxText;  // empty: the image's own message
    QString caption;  // empty: the application's name

    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const InitFailureCase& c, std::ostream* out) { *out << c.name; }
};

class UsbDwnInitFailure : public UsbDwnTest,
                          public ::testing::WithParamInterface<InitFailureCase> {};

TEST_P(UsbDwnInitFailure, ShowsOneBoxClosesAndLeavesFailure) {
    const InitFailureCase& c = GetParam();
    MakeImage(4096);
    // The good image is still written; only the path given to the dialog points to a file that
    // does not exist.
    if (!c.imagePresent)
        imagePath_ = folder_ / "missing.hdr";
    SocketDevice device(c.behaviour);
    testing::FakeUsbLink noDevice;
    noDevice.Unload();  // every pipe answers -1
    // Both links exist in every case and one is picked here. The cast gives the two arms the
    // common type UsbLink&.
    auto owned = Dialog(c.deviceAttached ? static_cast<UsbLink&>(device) : noDevice);
    CUsbDwn& dialog = *owned;
    dialog.SetTimeouts(500, 1000);
    QElapsedTimer clock;
    clock.start();
    RunModal(dialog);
    EXPECT_LT(clock.elapsed(), 9000) << "the dialog did not end itself";
    EXPECT_FALSE(dialog.DownloadOk());
    // Stops the test if there is no box, because the first record is read next.
    ASSERT_EQ(boxes_.records().size(), 1u);
    const MessageBoxRecord& box = boxes_.records()[0];
    if (c.boxText.isEmpty())
        EXPECT_TRUE(box.text.contains(QStringLiteral("missing.hdr"))) << box.text.toStdString();
    else
        EXPECT_EQ(box.text, c.boxText);
    EXPECT_EQ(box.caption, c.caption.isEmpty() ? QApplication::applicationName() : c.caption);
}

// In ImageGone the device would pass the handshake, so the missing file is the only thing wrong.
// The function at the end turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDwnInitFailure,
    ::testing::Values(InitFailureCase{"NoDevice", false, SocketDevice::Behaviour::kTakesEverything,
                                      true, QStringLiteral("Can't open USB device.\n"),
                                      QStringLiteral("Error")},
                      InitFailureCase{"WrongKey", true, SocketDevice::Behaviour::kWrongKey, true,
                                      QStringLiteral("电子狗设备错误！\n"), QString()},
                      InitFailureCase{"ImageGone", true, SocketDevice::Behaviour::kStalls, false,
                                      QString(), QStringLiteral("Error")}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the handlers directly on a dialog that is never opened, so no transfer runs. Code 3 is not
// in the table because it moves the bar through OnProgress instead of filling a text field.
TEST_F(UsbDwnTest, StatusCodesReachTheirFieldsAndTheBarStopsAtAHundred) {
    testing::FakeUsbLink noDevice;
    auto owned = Dialog(noDevice);
    CUsbDwn& dialog = *owned;
    struct Code {
        int code;
        const char* id;
        const char* shown;
    };
    // The speed (code 2) is the device's "389KB" figure shown as a rate.
    const Code codes[] = {{1, "1046", "code 1"},
                          {2, "1048", "code 2/s"},
                          {4, "1050", "code 4"},
                          {5, "1051", "code 5"}};
    for (const Code& c : codes) {
        dialog.OnStatus(c.code, QStringLiteral("code %1").arg(c.code));
        EXPECT_EQ(Field(dialog, c.id).toStdString(), c.shown) << c.id;
    }
    // An unknown code must leave all four fields as they were.
    dialog.OnStatus(6, QStringLiteral("no such code"));
    for (const Code& c : codes)
        EXPECT_EQ(Field(dialog, c.id).toStdString(), c.shown) << c.id;
    // Set by hand, as this dialog is never shown.
    dialog.m_Progress->SetRange(0, 100);
    dialog.OnProgress(102);  // a 1024-byte payload's figure
    EXPECT_EQ(dialog.m_Progress->GetPos(), 100);
}

TEST_F(UsbDwnTest, EndedBeforeItBeganSendsNothingAndLeavesFailure) {
    MakeImage(4096);
    SocketDevice device(SocketDevice::Behaviour::kTakesEverything);
    auto owned = Dialog(device);
    CUsbDwn& dialog = *owned;
    dialog.open();
    // No events are processed between open and reject, so the dialog ends before its transfer has
    // started.
    dialog.reject();
    // Gives a start that was already queued the chance to run; it must find the dialog ended and
    // leave the pipe unopened.
    testing::ProcessEventsFor(100ms);
    EXPECT_FALSE(dialog.DownloadOk());
    EXPECT_FALSE(device.Opened());
    EXPECT_TRUE(boxes_.records().empty());
}

TEST_F(UsbDwnTest, ThroughTheLinkLibraryNoDeviceCannotBeOpened) {
    // The link library's binding, loaded by name as the main window loads
    // it: with no library, or no device at its socket, the pipe cannot be
    // opened.
    MakeImage(4096);
    ::setenv("KAVRIN_USB_SOCKET", (folder_ / "nobody.sock").c_str(), 1);
    auto library = LibraryUsbLink::Load();
    // If the library cannot be loaded, a default link takes its place; either way opening must
    // fail with the same box.
    LibraryUsbLink link = library ? std::move(*library) : LibraryUsbLink();
    auto owned = Dialog(link);
    RunModal(*owned);
    EXPECT_FALSE(owned->DownloadOk());
    ASSERT_EQ(boxes_.records().size(), 1u);
    EXPECT_EQ(boxes_.records()[0].text, QStringLiteral("Can't open USB device.\n"));
}

}  // namespace
}  // namespace tarvo
