// One USB download against edog-sim, through tarvo-cli update and through the
// download dialog, unpaced and with the device paced at 1 MB/s.
//
//   BM_DialogSession/<rate>: CUsbDwn in this process (offscreen), the real
//       link library; CPU time of this process over the session.
//   BM_CliSession/rate:<rate>/emulated:<0|1>: tarvo-cli update --voice as a
//       child; its CPU time over its whole run (unpack and pauses included).
//       emulated:0 reaches edog-sim through libKavrinUSB's socket, emulated:1
//       an emulated USB device through its libusb backend (the emulation's
//       preload turns each usbfs call of the host into a round trip to
//       edog-sim: that cost is in the host's CPU time).
//
// Counters: payload_Bps (payload bytes per second of the transfer, by the
// session's own summary "Nms"), rate_pct (of the device's pace),
// cpu_pct (CPU time over the transfer time, of one core).
// The goal with the device paced at 1 MB/s: rate_pct >= 98 and cpu_pct < 5.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <chrono>
#include <string>

#include "console/usb_dwn.h"
#include "formats/download_header.h"
#include "guisupport/message_box.h"
#include "link/usb_link.h"
#include "package/packer.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace {

using namespace tarvo;

constexpr std::size_t kPayload = 16u << 20;

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The elapsed milliseconds of the session's summary "Nms, NKB/s".
double SummaryMs(const QString& text) {
    auto match = QRegularExpression(QStringLiteral("(\\d+)ms, \\d+KB/s")).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

std::vector<std::uint8_t> Image() {
    auto bytes = MakeHeaderBlock(
        FillDownloadHeader(kPayload, kPortUsb, kFlashSerial, 0, PacketPadding::kNoPadding));
    auto data = testing::PatternBytes(kPayload, 9);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

void Report(benchmark::State& state, double transferMs, double cpuSeconds) {
    const double rate = double(state.range(0));
    const double bps = transferMs > 0 ? kPayload / (transferMs / 1000) : 0;
    state.counters["payload_Bps"] = bps;
    if (rate > 0)
        state.counters["rate_pct"] = 100 * bps / rate;
    state.counters["cpu_pct"] = transferMs > 0 ? 100 * cpuSeconds / (transferMs / 1000) : 0;
}

std::vector<std::string> SimArgs(std::int64_t rate) {
    return rate ? std::vector<std::string>{"--usb-rate", std::to_string(rate)}
                : std::vector<std::string>{};
}

// Model 10's keys of the test key table, which edog-sim is started with.
UsbSessionKeys TestKeys() {
    const ModelKeyTable table = testing::MakeTestKeyTable();
    UsbSessionKeys keys;
    ModelKeysOf(table, 10, keys.modelKey, keys.answerValue);
    keys.mixTable = table.mixTable;
    return keys;
}

void BM_DialogSession(benchmark::State& state) {
    testing::SimProcess sim(SimArgs(state.range(0)));
    testing::ScratchFolder folder;
    const std::string imagePath = folder / "image.hdr";
    testing::WriteBytes(imagePath, Image());
    ::setenv("KAVRIN_USB_SOCKET", sim.socketPath().c_str(), 1);
    auto link = LibraryUsbLink::Load();
    if (!link) {
        state.SkipWithError("libKavrinUSB.so not found");
        return;
    }
    MessageBoxRecorder boxes;
    for (auto _ : state) {
        CUsbDwn dialog(*link, imagePath, QStringLiteral("bench"), TestKeys());
        const double cpuBefore = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        dialog.exec();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
        state.SetIterationTime(wall.count());
        if (!dialog.DownloadOk() || !boxes.records().empty()) {
            state.SkipWithError("the download failed");
            break;
        }
        Report(state, SummaryMs(dialog.findChild<QLabel*>(QStringLiteral("1050"))->text()), cpu);
    }
}
BENCHMARK(BM_DialogSession)
    ->Arg(0)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The session alone, with an observer that does nothing: the floor under both.
void BM_CoreSession(benchmark::State& state) {
    testing::SimProcess sim(SimArgs(state.range(0)));
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "image.hdr", Image());
    ::setenv("KAVRIN_USB_SOCKET", sim.socketPath().c_str(), 1);
    auto link = LibraryUsbLink::Load();
    if (!link) {
        state.SkipWithError("libKavrinUSB.so not found");
        return;
    }
    struct Quiet : UsbSessionObserver {
        void OnUsbStatus(int code, const std::string& text) override {
            if (code == kUsbStatusPacketLine)
                last = text;
        }
        void OnUsbProgress(std::uint32_t) override {}
        std::string last;
    };
    for (auto _ : state) {
        UsbDownloadSession session(*link);
        if (session.Initialise(folder / "image.hdr", TestKeys()) != UsbInitResult::kReady) {
            state.SkipWithError("the device refused the session");
            break;
        }
        Quiet observer;
        const double cpuBefore = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = session.Send(observer);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
        state.SetIterationTime(wall.count());
        if (!ok) {
            state.SkipWithError("the transfer ended early");
            break;
        }
        Report(state, SummaryMs(QString::fromStdString(observer.last)), cpu);
    }
}
BENCHMARK(BM_CoreSession)
    ->Arg(0)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CliSession(benchmark::State& state) {
    const auto transport =
        state.range(1) ? testing::SimTransport::kEmulatedUsb : testing::SimTransport::kSocket;
    testing::SimProcess sim(SimArgs(state.range(0)), {}, transport);
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "edogvoice.hdr", Image());
    testing::WriteBytes(folder / "edogmap.hdr", Image());
    testing::WriteBytes(folder / "edogsoftware.hdr", Image());
    Key key, answer;
    ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
    std::array<PackInput, 3> inputs = {PackInput{"edogvoice.hdr", folder / "edogvoice.hdr"},
                                       PackInput{"edogmap.hdr", folder / "edogmap.hdr"},
                                       PackInput{"edogsoftware.hdr", folder / "edogsoftware.hdr"}};
    if (!PackPackage(folder / "qmzt.dll", key, inputs)) {
        state.SkipWithError("pack failed");
        return;
    }
    auto env = sim.ClientEnvironment();
    env["TARVO_KEYS"] = sim.keyFile();
    for (auto _ : state) {
        const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        auto result = testing::RunProgram(
            "tarvo-cli", {"update", "--voice", "--json", "--package", folder / "qmzt.dll"}, env);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        state.SetIterationTime(wall.count());
        if (result.exitCode != 0) {
            state.SkipWithError(("tarvo-cli update failed: " + result.err).c_str());
            break;
        }
        Report(state, SummaryMs(QString::fromStdString(result.out)), cpu);
    }
}
BENCHMARK(BM_CliSession)
    ->ArgNames({"rate", "emulated"})
    ->Args({0, 0})
    ->Args({1000000, 0})
    ->Args({0, 1})
    ->Args({1000000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
