// What goes wrong during an update, through both front ends against edog-sim:
// the device refusing or not answering, unplugged, killed or gone silent, the
// serial line refusing packets or closed, and the PC side failing (a damaged
// package, no key file, a temporary folder that cannot be written, a full
// disk), and the run interrupted (the window closed, tarvo-cli sent SIGTERM).
// For each fault the window and tarvo-cli must say exactly what went wrong,
// end by themselves, report nothing as a success, be ready for the next run
// and leave no unpacked file behind; the device must hold no image.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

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
#include "tests/support/usb_emulation_rerun.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::PatternBytes;
using testing::ScratchFolder;
using testing::SimProcess;
using testing::SimTransport;
using testing::WriteBytes;

// Every run must have ended by itself well before this.
constexpr int kBoundMs = 40000;
// The file size limit that stands for a full disk: smaller than the voice image.
constexpr long long kFullDiskBytes = 64 * 1024;

enum class Link { kUsb, kSerial };
// What is wrong on the PC's side.
enum class Local {
    kNone,
    kTruncatedPackage,
    kMissingKeyFile,
    kSharedKeyFile,  // a key file other users can change (mode 0666)
    kUnwritableTempFolder,
    kFullDisk
};
// What happens once a transfer is under way: to the device, or on the host's
// side (the window's download dialog ended with Esc, tarvo-cli killed), or
// to the program (its window is closed; tarvo-cli gets SIGTERM).
enum class During { kNothing, kHangUpSerial, kKillSimulator, kHostGivesUp, kInterrupt };

struct Fault {
    std::string name;
    Link link;
    std::vector<std::string> simArgs;
    Local local;
    During during;
    // Every message box the window shows, in order; "*" stands for any text
    // (a path, the system's words for an error).
    std::vector<std::string> windowBoxes;
    // Serial faults: the line below "Error..." that says why the download ended.
    std::string windowReason;
    int exitCode;          // of tarvo-cli update (128 + 15 after its SIGTERM)
    std::string cliError;  // what tarvo-cli says on standard error ("*" as above)
    // The voice image's flash memory.
    std::uint8_t voiceFlash = kFlashSerial;
    // The verdict the device must log for the voice image ("*" as above); empty:
    // any verdict but ok.
    std::string deviceVerdict = {};
    // How the device is reached over USB.
    SimTransport transport = SimTransport::kSocket;

    friend void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
};

// Whether text matches pattern, where "*" stands for any run of characters.
bool Matches(std::string_view text, std::string_view pattern) {
    std::size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Carries out the fault's action once the transfer has run for a moment; the
// simulator's report says when the transfer has begun. A host that gives up
// is the window's download dialog ended with Esc, or tarvo-cli (the process
// the simulator names as holding the device) killed; interrupt is how the
// program under test is interrupted.
class Saboteur {
  public:
    Saboteur(SimProcess& sim, const Fault& fault, bool window, std::function<void()> interrupt)
        : sim_(sim),
          window_(window),
          interrupt_(std::move(interrupt)),
          during_(fault.during),
          start_(fault.link == Link::kUsb ? "download started" : "asking for the transfer"),
          // Well into the transfer: 1 MiB at 200 kB/s, 65 KiB at 11.5 kB/s.
          delay_(fault.link == Link::kUsb ? 700ms : 2000ms) {}

    // Called often while the update runs.
    void Poll() {
        if (during_ == During::kNothing || done_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!startedAt_) {
            if (sim_.Stderr().find(start_) != std::string::npos)
                startedAt_ = now;
            return;
        }
        if (now - *startedAt_ < delay_)
            return;
        if (during_ == During::kKillSimulator)
            sim_.Signal(SIGKILL);
        else if (during_ == During::kInterrupt)
            interrupt_();
        else if (during_ == During::kHangUpSerial)
            sim_.Command("hangup");
        else if (window_)
            PressEscapeInTheDownloadDialog();
        else
            KillTheHost();
        done_ = true;
    }
    // Whether the action happened (false when the transfer never began).
    bool done() const { return during_ == During::kNothing || done_; }

  private:
    static void PressEscapeInTheDownloadDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<CUsbDwn*>(widget); dialog && dialog->isVisible()) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(dialog, &escape);
            }
    }
    // tarvo-cli, started by this test: the pid the simulator got from its pipes.
    void KillTheHost() const {
        const std::string err = sim_.Stderr();
        const std::string before = "host pid ";
        auto at = err.find(before);
        auto end = err.find(" holds the device", at);
        if (at == std::string::npos || end == std::string::npos)
            return;
        const pid_t host = std::stoi(err.substr(at + before.size(), end - at - before.size()));
        if (host > 0 && host != ::getpid())
            ::kill(host, SIGKILL);
    }

    SimProcess& sim_;
    bool window_;
    std::function<void()> interrupt_;
    During during_;
    const char* start_;
    std::chrono::milliseconds delay_;
    std::optional<std::chrono::steady_clock::time_point> startedAt_;
    bool done_ = false;
};

// Environment variables of this process set for a scope.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            previous_.emplace_back(name,
                                   before ? std::optional<std::string>(before) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : previous_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

// This process's file size limit for a scope, with SIGXFSZ ignored as the
// console's main ignores it.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(bool apply) : apply_(apply) {
        if (!apply_)
            return;
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kFullDiskBytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        if (!apply_)
            return;
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }

  private:
    bool apply_;
    rlimit previous_{};
    sighandler_t previousHandler_ = SIG_DFL;
};

std::vector<std::uint8_t> Image(std::uint8_t port, std::size_t payload, std::uint32_t seed,
                                std::uint8_t flash = kFlashSerial) {
    const DownloadHeader header =
        FillDownloadHeader(payload, port, flash, 0, PacketPadding::kNoPadding);
    auto bytes = MakeHeaderBlock(header);
    auto data = PatternBytes(header.file_size, seed);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

class FaultMatrix : public ::testing::TestWithParam<Fault> {
  protected:
    // The voice image goes over the fault's link: 1 MiB over USB, 64 KiB over
    // the serial line (the map and software images are not sent).
    void SetUp() override {
        std::filesystem::create_directory(folder_ / "tmp");
        const Fault& fault = GetParam();
        std::array<PackInput, 3> inputs;
        const char* names[] = {"edogvoice.hdr", "edogmap.hdr", "edogsoftware.hdr"};
        for (int i = 0; i < 3; ++i) {
            inputs[i] = {names[i], folder_ / names[i]};
            WriteBytes(inputs[i].path, i == 0 && fault.link == Link::kSerial
                                           ? Image(kPortUart, 64 * 1024, 1)
                                       : i == 0 ? Image(kPortUsb, 1 << 20, 1, fault.voiceFlash)
                                                : Image(kPortUsb, 1024, i + 1));
        }
        Key key, answer;
        ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
        ASSERT_TRUE(PackPackage(Package(), key, inputs));
        if (fault.local == Local::kTruncatedPackage) {
            ASSERT_EQ(::truncate(Package().c_str(), 600 * 1024), 0);
        }
        if (fault.local == Local::kSharedKeyFile) {
            std::ofstream(SharedKeyFile()) << FormatModelKeyFile(testing::MakeTestKeyTable());
            ASSERT_EQ(::chmod(SharedKeyFile().c_str(), 0666), 0);
        }
    }

    std::string SharedKeyFile() const { return folder_ / "shared-keys.conf"; }

    std::string Package() const { return folder_ / "qmzt.dll"; }

    std::vector<std::string> SimArgs() const {
        std::vector<std::string> args = GetParam().simArgs;
        if (GetParam().link == Link::kSerial)
            args.insert(args.begin(), "--serial");
        return args;
    }

    // What the update programs are given: the device's socket, the key file
    // and the folder for temporary files.
    std::map<std::string, std::string> Environment(const SimProcess& sim) const {
        auto env = sim.ClientEnvironment();
        env["TARVO_KEYS"] = GetParam().local == Local::kMissingKeyFile  ? folder_ / "missing.conf"
                            : GetParam().local == Local::kSharedKeyFile ? SharedKeyFile()
                                                                        : sim.keyFile();
        // /proc refuses new folders to every user, root included.
        const std::string temp =
            GetParam().local == Local::kUnwritableTempFolder ? "/proc" : folder_ / "tmp";
        env["TMP"] = temp;
        env["TMPDIR"] = temp;
        return env;
    }

    // killed: the host was ended by SIGKILL, which only the decrypted
    // temporary files may outlive.
    void ExpectTheRunLeftNothingBehind(const SimProcess& sim, bool killed = false) {
        if (!killed) {
            EXPECT_TRUE(std::filesystem::is_empty(folder_ / "tmp")) << "temporary files were left";
        }
        for (const std::string& line : sim.FlashLog())
            EXPECT_EQ(line.find("verdict=ok"), std::string::npos) << line;
        if (!GetParam().deviceVerdict.empty()) {
            ASSERT_TRUE(sim.WaitForFlashLog(1, 15000));
            EXPECT_TRUE(Matches(sim.FlashLog()[0], "*" + GetParam().deviceVerdict))
                << sim.FlashLog()[0];
        }
    }

    ScratchFolder folder_;
};

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += "[" + text + "] ";
    return joined;
}

TEST_P(FaultMatrix, TheWindowSaysWhatWentWrongAndIsReadyAgain) {
    const Fault& fault = GetParam();
    // The window loads the link library in this process: over emulated USB
    // the case runs again in a copy of this program started with the
    // emulation's preload.
    if (fault.transport == SimTransport::kEmulatedUsb && !testing::HasUsbEmulationPreload()) {
        testing::ExpectThisTestPassesWithUsbEmulationPreload();
        return;
    }
    SimProcess sim(SimArgs(), {}, fault.transport);
    auto env = Environment(sim);
    env["TARVO_SERIAL_PORTS"] = sim.serialDevice();
    ScopedEnvironment scoped(env);
    MessageBoxRecorder boxes;
    CTarvoDlg window(nullptr, true);
    window.show();
    window.m_ProgramFolder = QString::fromStdString(folder_.path() + "/");
    ASSERT_TRUE(testing::WaitUntil([&] { return window.m_UsbPresent.load(); }));
    if (fault.link == Link::kSerial) {
        window.m_ConnectButton->click();
        ASSERT_TRUE(window.SerialConnected());
    }
    window.findChild<QCheckBox*>(QStringLiteral("1068"))->click();

    Saboteur saboteur(sim, fault, true, [&window] { window.close(); });
    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        saboteur.Poll();
        // A download dialog that stays open past the bound is a hang: end it.
        if (clock.elapsed() > kBoundMs)
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<CUsbDwn*>(widget); dialog && dialog->isVisible())
                    dialog->reject();
    });
    sampler.start(20);
    {
        FileSizeLimit limit(fault.local == Local::kFullDisk);
        window.m_UpdateButton->click();
    }
    // A serial download goes on after the run and ends by itself.
    while (window.UartDownloadRunning() && clock.elapsed() < kBoundMs)
        testing::ProcessEventsFor(20ms);
    sampler.stop();
    window.WaitForUartDownloads();  // hands over what the download posted last
    EXPECT_LT(clock.elapsed(), kBoundMs) << "the update did not end by itself";
    EXPECT_TRUE(saboteur.done()) << "the transfer never began, so the fault was not tried";

    std::vector<std::string> shown;
    for (const MessageBoxRecord& box : boxes.records())
        shown.push_back(box.text.toStdString());
    ASSERT_EQ(shown.size(), fault.windowBoxes.size()) << Joined(shown);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(Matches(shown[i], fault.windowBoxes[i])) << "[" << shown[i] << "]";
        EXPECT_EQ(shown[i].find("成功"), std::string::npos) << shown[i];
        EXPECT_EQ(shown[i].find("completed"), std::string::npos) << shown[i];
    }
    EXPECT_FALSE(window.m_Report.contains(QStringLiteral("更新完成")))
        << window.m_Report.toStdString();
    if (!fault.windowReason.empty()) {
        QStringList lines;
        for (int i = 0; i < window.m_StatusList->count(); ++i)
            lines << window.m_StatusList->item(i)->text();
        ASSERT_GE(lines.size(), 2) << lines.join('|').toStdString();
        EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Error..."))
            << lines.join('|').toStdString();
        EXPECT_TRUE(Matches(lines.back().toStdString(), fault.windowReason))
            << lines.back().toStdString();
    }
    EXPECT_TRUE(window.m_UpdateButton->isEnabled());
    ExpectTheRunLeftNothingBehind(sim);
}

TEST_P(FaultMatrix, TheCommandLineSaysWhatWentWrongAndExitsWithItsCode) {
    const Fault& fault = GetParam();
    SimProcess sim(SimArgs(), {}, fault.transport);
    std::vector<std::string> args = {"update", "--package", Package(), "--voice"};
    if (fault.link == Link::kSerial)
        args.insert(args.end(), {"--serial", sim.serialDevice()});
    testing::RunLimits limits;
    if (fault.local == Local::kFullDisk)
        limits.fileSizeLimit = kFullDiskBytes;

    testing::ChildProcess cli("tarvo-cli", args, Environment(sim), limits);
    Saboteur saboteur(sim, fault, false, [&cli] { cli.Signal(SIGTERM); });
    // Polls the saboteur until tarvo-cli has ended (or the bound has passed).
    cli.WaitFor(
        [&] {
            saboteur.Poll();
            return false;
        },
        kBoundMs);
    const testing::ProcessResult result = cli.Wait(5000);
    const bool killed = fault.during == During::kHostGivesUp;
    EXPECT_FALSE(result.timedOut) << "tarvo-cli did not end by itself";
    EXPECT_EQ(result.signal, killed ? SIGKILL : 0) << "tarvo-cli was ended by a signal";
    EXPECT_TRUE(saboteur.done()) << "the transfer never began, so the fault was not tried";
    EXPECT_EQ(result.exitCode, fault.exitCode) << result.err;
    EXPECT_TRUE(Matches(result.err, "*" + fault.cliError + "*")) << result.err;
    EXPECT_EQ(result.out.find("成功"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("completed"), std::string::npos) << result.out;
    ExpectTheRunLeftNothingBehind(sim, killed);
}

const std::string kVoiceFailed = "语音文件错误!\r\n";

const std::vector<Fault> kFaults = {
    Fault{"WrongKey",
          Link::kUsb,
          {"--wrong-key"},
          Local::kNone,
          During::kNothing,
          {"电子狗设备错误！\n", kVoiceFailed},
          "",
          5,
          "电子狗设备错误！"},
    Fault{"NoReply",
          Link::kUsb,
          {"--no-reply"},
          Local::kNone,
          During::kNothing,
          {"电子狗设备错误！\n", kVoiceFailed},
          "",
          5,
          "the device did not answer the challenge within 5 s"},
    Fault{"DetachDuringThePayload",
          Link::kUsb,
          {"--detach-after", "100000"},
          Local::kNone,
          During::kNothing,
          {kVoiceFailed},
          "",
          6,
          "the transfer ended after * of 1048576 bytes"},
    Fault{"SimulatorKilledDuringAUsbTransfer",
          Link::kUsb,
          {"--usb-rate", "200000"},
          Local::kNone,
          During::kKillSimulator,
          {kVoiceFailed},
          "",
          6,
          "the transfer ended after * of 1048576 bytes"},
    // A NAND image has no fixed end: the device must still see that the
    // host stopped half way.
    Fault{"HostGivesUpDuringANandTransfer",
          Link::kUsb,
          {"--usb-rate", "200000"},
          Local::kNone,
          During::kHostGivesUp,
          {kVoiceFailed},
          "",
          -1,
          "",
          kFlashNand,
          "verdict=interrupted: host closed PIPE00 after * of 1048576 payload bytes"},
    Fault{"NakStorm",
          Link::kSerial,
          {"--nak-every", "1"},
          Local::kNone,
          During::kNothing,
          {""},
          "block 0 refused 10 times in a row",
          7,
          "voice: block 0 refused 10 times in a row"},
    Fault{"NeverC",
          Link::kSerial,
          {"--never-send-c"},
          Local::kNone,
          During::kNothing,
          {""},
          "the device did not ask for the transfer (no \"C\" after 1002 polls)",
          7,
          "voice: the device did not ask for the transfer (no \"C\" after 1002 polls)"},
    Fault{"SilentDevice",
          Link::kSerial,
          {"--stop-after", "3"},
          Local::kNone,
          During::kNothing,
          {""},
          "block *: no answer after * ms",
          7,
          "voice: block *: no answer after * ms"},
    Fault{"SerialLineClosedDuringTheTransfer",
          Link::kSerial,
          {"--serial-rate", "11520"},
          Local::kNone,
          During::kHangUpSerial,
          {""},
          "*the serial port * is gone *",
          7,
          "voice: *the serial port * is gone *"},
    Fault{"SimulatorKilledDuringASerialTransfer",
          Link::kSerial,
          {"--serial-rate", "11520"},
          Local::kNone,
          During::kKillSimulator,
          {""},
          "*the serial port * is gone *",
          7,
          "voice: *the serial port * is gone *"},
    Fault{"TruncatedPackage",
          Link::kUsb,
          {},
          Local::kTruncatedPackage,
          During::kNothing,
          {"数据与下载工具不配对，请更换数据！"},
          "",
          4,
          "*qmzt.dll is truncated or damaged: *"},
    Fault{"MissingKeyFile",
          Link::kUsb,
          {},
          Local::kMissingKeyFile,
          During::kNothing,
          {"*cannot open */missing.conf: No such file or directory*TARVO_KEYS*"},
          "",
          1,
          "cannot open */missing.conf: No such file or directory*TARVO_KEYS*"},
    Fault{"KeyFileOthersCanChange",
          Link::kUsb,
          {},
          Local::kSharedKeyFile,
          During::kNothing,
          {"model key file: */shared-keys.conf can be changed by other users (mode 0666): "
           "make it private with chmod 600 */shared-keys.conf"},
          "",
          1,
          "model key file: */shared-keys.conf can be changed by other users (mode 0666): "
          "make it private with chmod 600 */shared-keys.conf"},
    Fault{"UnwritableTempFolder",
          Link::kUsb,
          {},
          Local::kUnwritableTempFolder,
          During::kNothing,
          {"Cannot unpack the update: cannot create a temporary folder in /proc: *\n\nFree "
           "some disk space, or set TMPDIR to a folder that can be written, and try again."},
          "",
          1,
          "cannot create a temporary folder in /proc: *Free some disk space*"},
    Fault{"InterruptedDuringAUsbTransfer",
          Link::kUsb,
          {"--usb-rate", "200000"},
          Local::kNone,
          During::kInterrupt,
          {},
          "",
          128 + SIGTERM,
          "tarvo-cli: interrupted during the voice download: the device may hold a partial "
          "image\n"},
    // The window is closed in the pauses before the map and software
    // stages, while the serial download goes on: the run ends without a
    // summary and the download ends as the port closes.
    Fault{"InterruptedDuringASerialTransfer",
          Link::kSerial,
          {"--serial-rate", "11520"},
          Local::kNone,
          During::kInterrupt,
          {},
          "*",
          128 + SIGTERM,
          "tarvo-cli: interrupted during the voice download over the serial line: the "
          "device may hold a partial image\n"},
    Fault{"FullDisk",
          Link::kUsb,
          {},
          Local::kFullDisk,
          During::kNothing,
          {"Cannot unpack the update: cannot write */edogvoice.hdr: File too large\n\nFree *"},
          "",
          1,
          "cannot write */edogvoice.hdr: File too large\n\nFree some disk space*"}};

// The faults of the device and of the host during a USB transfer, again
// against an emulated USB device through the link library's libusb backend.
// (The local faults end before any device is reached; the serial ones have no
// USB side. Left out: edog-sim killed, because the emulation's preload ends
// the host with abort() when the emulating process is gone, which a real
// device's unplug (DetachDuringThePayload) does not; and the host killed,
// because the saboteur finds the host by the pid the socket's peer
// credentials give, which an emulated device does not know.)
std::vector<Fault> OnEmulatedUsb() {
    const std::vector<std::string> names = {"WrongKey", "NoReply", "DetachDuringThePayload",
                                            "InterruptedDuringAUsbTransfer"};
    std::vector<Fault> faults;
    for (const Fault& fault : kFaults)
        if (std::find(names.begin(), names.end(), fault.name) != names.end()) {
            faults.push_back(fault);
            faults.back().transport = SimTransport::kEmulatedUsb;
        }
    return faults;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(EmulatedUsb, FaultMatrix, ::testing::ValuesIn(OnEmulatedUsb()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo
