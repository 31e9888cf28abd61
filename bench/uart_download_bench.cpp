// The UART download (CComm and the protocol with its real pauses) into
// edog-sim, whose loader takes the line at 115200 baud (11 520 bytes/s).
// Reports the time beyond the line time of the bytes sent and the pauses the
// protocol prescribes (100 ms after "C", 700 ms before the first packet, 1 ms
// before each packet, 500 ms before "q") as a share of the transfer.
//
//   build/bench/uart_download_bench
#include <benchmark/benchmark.h>

#include <chrono>

#include "formats/download_header.h"
#include "link/comm.h"
#include "link/uart_download.h"
#include "link/uart_packet.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace tarvo {
namespace {

constexpr double kLineBytesPerSecond = 11520.0;

class Quiet : public UartDownloadObserver {
  public:
    void OnStatusLine(const std::string&, bool) override {}
    void OnProgress(unsigned) override {}
    void OnMessage(const std::string&) override {}
};

void BM_UartDownload(benchmark::State& state) {
    const std::size_t imageBytes = static_cast<std::size_t>(state.range(0));
    testing::SimProcess sim({"--serial", "--serial-rate", "11520"});
    testing::ScratchFolder folder;
    auto image = MakeHeaderBlock(
        FillDownloadHeader(imageBytes - kHeaderBlockSize, kPortUart, kFlashSerial, 0));
    auto payload = testing::PatternBytes(imageBytes - kHeaderBlockSize, 5);
    image.insert(image.end(), payload.begin(), payload.end());
    testing::WriteBytes(folder / "image.hdr", image);

    const UartDownloadTiming timing;
    const std::size_t packets = (image.size() + kUartBlockSize - 1) / kUartBlockSize;
    const double lineBytes = 8.0 + packets * kUartPacketLength + 2 + 1;
    const double lineSeconds = lineBytes / kLineBytesPerSecond;
    const double pauseSeconds = (timing.afterStartMs + timing.firstPacketMs + timing.beforeQuitMs +
                                 packets * timing.beforePacketMs) /
                                1000.0;
    double overheadShare = 0;
    for (auto _ : state) {
        CComm port;
        port.SetPortParams(1, 115200, 8, kOneStopBit, kNoParity);
        port.SetDevicePath(sim.serialDevice());
        if (!port.Open()) {
            state.SkipWithError(port.lastError().c_str());
            return;
        }
        Quiet quiet;
        UartImage opened = OpenUartImage(folder / "image.hdr");
        port.PauseWatcher();
        const auto start = std::chrono::steady_clock::now();
        const UartDownloadResult result = RunUartDownload(port, opened, quiet, timing);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        port.ResumeWatcher();
        port.Close();
        if (result != UartDownloadResult::kCompleted) {
            state.SkipWithError(UartDownloadResultText(result));
            return;
        }
        state.SetIterationTime(seconds);
        overheadShare = (seconds - lineSeconds - pauseSeconds) / seconds;
    }
    state.counters["line_s"] = lineSeconds;
    state.counters["pauses_s"] = pauseSeconds;
    state.counters["overhead_pct"] = 100.0 * overheadShare;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

BENCHMARK(BM_UartDownload)
    ->Arg(256 * 1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo

BENCHMARK_MAIN();
