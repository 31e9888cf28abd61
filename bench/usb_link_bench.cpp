// Download throughput through libKavrinUSB into edog-sim, unpaced and paced
// like a full-speed USB device, and over the simulator's serial line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "formats/download_header.h"
#include "link/uart_packet.h"
#include "link/usb_handshake.h"
#include "platform/dynamic_library.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace tarvo {
namespace {

using OpenFile = int (*)(const char*);

// The payload length is taken back from the filled header, so the bytes appended agree with the
// size the header announces.
std::vector<std::uint8_t> Image(std::size_t payload, std::uint8_t port) {
    DownloadHeader header = FillDownloadHeader(payload, port, kFlashSerial, 0);
    auto image = MakeHeaderBlock(header);
    auto bytes = testing::PatternBytes(header.file_size, 9);
    image.insert(image.end(), bytes.begin(), bytes.end());
    return image;
}

// Returns false on a timeout and also when poll fails, as poll then returns 0 or -1.
bool AwaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

// One USB download as the console does it: pipes, handshake, 20 header bytes,
// payload in writes of 2048 bytes, then waits until the device recorded it.
void UsbDownload(OpenFile openFile, const ModelKeyTable& keys,
                 const std::vector<std::uint8_t>& image, testing::SimProcess& sim,
                 std::size_t downloads) {
    Key modelKey, answerValue;
    ModelKeysOf(keys, 10, modelKey, answerValue);
    int pipe00 = openFile("PIPE00");
    int pipe01 = openFile("PIPE01");
    HandshakeFrame random{};
    random[kTableBaseByte] = static_cast<std::uint8_t>(std::rand());
    HandshakeFrame challenge = MakeChallenge(random);
    HandshakeFrame reply{};
    // The conditions run left to right and stop at the first failure: send the challenge, wait up
    // to five seconds, read the whole 64-byte reply, then check it against the model key.
    if (::write(pipe00, challenge.data(), 64) != 64 || !AwaitReadable(pipe01, 5000) ||
        ::read(pipe01, reply.data(), 64) != 64 ||
        !ReplyMatchesKey(DecodeReply(challenge, reply, keys.mixTable), modelKey))
        throw std::runtime_error("handshake failed");
    ::close(pipe01);
    HandshakeFrame answer = MakeAnswer(challenge, answerValue, keys.mixTable);
    (void)!::write(pipe00, answer.data(), 64);
    (void)!::write(pipe00, image.data(), 20);
    // Of the first 1024 bytes just the 20 above are sent. The payload follows from offsets 1024,
    // 3072, 5120 and so on, with the last write cut to what is left.
    for (std::size_t sent = 1024; sent < image.size(); sent += 2048)
        (void)!::write(pipe00, image.data() + sent,
                       std::min<std::size_t>(2048, image.size() - sent));
    ::close(pipe00);
    // The count is the total expected in the simulator's log, so the measured time runs until the
    // device has recorded this download, not just until the last write returns.
    if (!sim.WaitForFlashLog(downloads, 60000))
        throw std::runtime_error("the download was not recorded");
}

void BM_UsbDownload(benchmark::State& state) {
    std::vector<std::string> args;
    // A rate of 0 leaves the option out, and the simulator then runs unpaced.
    if (state.range(1) > 0)
        args = {"--usb-rate", std::to_string(state.range(1))};
    testing::SimProcess sim(args);
    ::setenv("KAVRIN_USB_SOCKET", sim.socketPath().c_str(), 1);
    auto library = DynamicLibrary::Load(testing::BinDir() + "/libKavrinUSB.so");
    if (!library) {
        state.SkipWithError(library.error().message.c_str());
        return;
    }
    auto openFile = library->template Find<OpenFile>("open_file");
    const ModelKeyTable keys = testing::MakeTestKeyTable();
    const auto image = Image(static_cast<std::size_t>(state.range(0)), kPortUsb);
    // One simulator serves all iterations and its log keeps growing, so the count goes up before
    // each call: the third iteration waits for three entries.
    std::size_t downloads = 0;
    for (auto _ : state)
        UsbDownload(openFile, keys, image, sim, ++downloads);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Much of a download is spent waiting for the other process, which CPU time would miss, so real
// time is used. 2 MiB at 1000000 bytes/s takes at least about 2.1 seconds.
BENCHMARK(BM_UsbDownload)
    ->ArgNames({"bytes", "rate"})
    ->Args({1 << 20, 0})
    ->Args({8 << 20, 0})
    ->Args({2 << 20, 1000000})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The serial loader's side: "upgrade", "C", packets answered one by one.
void BM_SerialDownload(benchmark::State& state) {
    std::vector<std::string> args = {"--serial"};
    if (state.range(1) > 0)
        args.insert(args.end(), {"--serial-rate", std::to_string(state.range(1))});
    testing::SimProcess sim(args);
    int fd = ::open(sim.serialDevice().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode turns off echo, line buffering and character translation, any of which would alter
    // or hold back the binary packets and the single-byte answers.
    termios settings;
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
    const auto image = Image(static_cast<std::size_t>(state.range(0)), kPortUart);
    std::size_t downloads = 0;
    // Reads and drops bytes until the wanted one arrives, so repeated start requests ahead of an
    // acknowledgement do no harm. The ten-second limit applies to each byte, not to the whole
    // wait.
    auto awaitByte = [&](std::uint8_t wanted) {
        std::uint8_t byte = 0;
        while (byte != wanted) {
            if (!AwaitReadable(fd, 10000) || ::read(fd, &byte, 1) != 1)
                throw std::runtime_error("the loader stopped answering");
        }
    };
    for (auto _ : state) {
        (void)!::write(fd, kUartUpgradeCommand, 8);
        awaitByte(kUartStartRequest);
        std::uint8_t block = 0;
        // The block number is a single byte and wraps from 255 to 0. subspan needs a full 1024
        // bytes at every offset, so the image size must be a multiple of 1024.
        for (std::size_t offset = 0; offset < image.size(); offset += 1024, ++block) {
            UartPacket packet = MakeUartPacket(block, std::span(image).subspan(offset, 1024));
            (void)!::write(fd, packet.data(), packet.size());
            awaitByte(kUartAck);
        }
        const std::uint8_t end[] = {kUartEot, 0x00, kUartQuit};
        (void)!::write(fd, end, sizeof end);
        // The log entry marks the end of the transfer. Waiting for it keeps the next iteration's
        // upgrade command from reaching a loader that is still busy.
        if (!sim.WaitForFlashLog(++downloads, 60000))
            throw std::runtime_error("the download was not recorded");
        tcflush(fd, TCIFLUSH);  // the "C"s sent while the packets were on their way
    }
    ::close(fd);
    // Counts payload bytes; the header block and packet framing add to the time but not to this
    // figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SerialDownload)
    ->ArgNames({"bytes", "rate"})
    ->Args({256 << 10, 0})
    ->Args({32 << 10, 11520})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo

BENCHMARK_MAIN();
