// libFuzzer target for the simulated device's input handling: the serial
// loader takes any byte stream with any timing, and the USB device any order
// of pipe openings, transfers, closings and unplugging, without touching
// memory it does not own or recording more than it received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_scratch.h"
#include "package/model_key_table.h"
#include "sim/uart_loader.h"
#include "sim/usb_device.h"

namespace {

using namespace tarvo;
using namespace tarvo::sim;

// A fresh, empty flash for every input, so a long run does not pile up images.
FlashRecorder FreshFlash() {
    const std::string folder = fuzz::Scratch() + "/flash";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    auto opened = FlashRecorder::Open(folder);
    if (!opened)
        std::abort();
    return std::move(*opened);
}

class NullTransport : public UsbTransport {
  public:
    void SendToHost(int, std::span<const std::uint8_t> transfer) override {
        if (transfer.size() > 64)
            std::abort();
    }
    void RequestDetach() override { detach = true; }
    bool detach = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool serial = data[0] & 1;
    std::span<const std::uint8_t> input(data + 1, size - 1);
    FlashRecorder flash = FreshFlash();

    if (serial) {
        UartLoaderOptions options;
        options.nakEvery = 3;
        UartLoader loader(options, flash, [](const std::string&) {});
        std::uint64_t now = 0;
        // Chunks: [length][advance ms][bytes...]
        while (input.size() >= 2) {
            std::size_t length = std::min<std::size_t>(input[0] * 8, input.size() - 2);
            now += input[1] * 10;
            auto chunk = input.subspan(2, length);
            input = input.subspan(2 + length);
            for (std::uint8_t answer : loader.OnReceived(chunk, now))
                if (answer != 'C' && answer != 0x06 && answer != 0x15)
                    std::abort();
            (void)loader.OnTick(now);
        }
        return 0;
    }

    ModelKeyTable keys{};
    for (std::size_t i = 0; i < kMixTableSize; ++i)
        keys.mixTable[i] = static_cast<std::uint8_t>(i * 31 + 7);
    UsbDeviceOptions options;
    options.modelKey = {'m', 'o', 'd', 'e', 'l'};
    options.answerValue = {'a', 'n', 's', 'w', 'e', 'r'};
    options.mixTable = keys.mixTable;
    options.detachAfter = 5000;
    NullTransport transport;
    UsbDevice device(options, flash, transport, [](const std::string&) {});
    // Operations: [op][connection][length][bytes...]
    while (input.size() >= 3) {
        const std::uint8_t op = input[0] % 6;
        const int connection = input[1] % 4;
        std::size_t length = std::min<std::size_t>(input[2] * 16, input.size() - 3);
        auto bytes = input.subspan(3, length);
        input = input.subspan(3 + length);
        switch (op) {
            case 0:
                device.OnPipeOpened(connection, UsbPipe::kHostToDevice);
                break;
            case 1:
                device.OnPipeOpened(connection, UsbPipe::kDeviceToHost);
                break;
            case 2:
                device.OnTransfer(connection, bytes);
                break;
            case 3:
                device.OnPipeClosed(connection);
                break;
            case 4: {
                // A correct handshake, so the header and payload rules are reached.
                HandshakeFrame random{};
                std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 64), random.begin());
                HandshakeFrame challenge = MakeChallenge(random);
                device.OnTransfer(connection, challenge);
                device.OnTransfer(connection,
                                  MakeAnswer(challenge, options.answerValue, keys.mixTable));
                break;
            }
            case 5:
                device.OnMonitorTick();
                break;
        }
        if (transport.detach) {
            device.OnDetached();
            transport.detach = false;
        }
    }
    device.OnDetached();
    return 0;
}
