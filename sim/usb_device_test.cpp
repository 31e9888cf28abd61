#include "sim/usb_device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "link/download_header.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"

namespace tarvo::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

class RecordingTransport : public UsbTransport {
  public:
    void SendToHost(int connection, std::span<const std::uint8_t> transfer) override {
        sent.push_back({connection, Bytes(transfer.begin(), transfer.end())});
    }
    void RequestDetach() override { detachRequested = true; }
    std::vector<std::pair<int, Bytes>> sent;
    bool detachRequested = false;
};

class Device : public ::testing::Test {
  protected:
    void SetUp() override {
        keys_ = testing::MakeTestKeyTable();
        UsbDeviceOptions options;
        ModelKeysOf(keys_, 10, options.modelKey, options.answerValue);
        options.mixTable = keys_.mixTable;
        answerValue_ = options.answerValue;
        auto flash = FlashRecorder::Open(folder_ / "flash");
        ASSERT_TRUE(flash);
        flash_.emplace(std::move(*flash));
        device_.emplace(options, *flash_, transport_, [](const std::string&) {});
    }
    // Runs the handshake on PIPE00 connection 1 with PIPE01 connection 2.
    void PassHandshake() {
        device_->OnPipeOpened(1, UsbPipe::kHostToDevice);
        device_->OnPipeOpened(2, UsbPipe::kDeviceToHost);
        Bytes random(64, 0x33);
        challenge_ = MakeChallenge(std::span<const std::uint8_t, 64>(random.data(), 64));
        device_->OnTransfer(1, challenge_);
        device_->OnTransfer(1, MakeAnswer(challenge_, answerValue_, keys_.mixTable));
    }
    std::string LastLog() {
        std::ifstream in(folder_ / "flash/flash.log");
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        return last;
    }

    testing::ScratchFolder folder_;
    ModelKeyTable keys_;
    Key answerValue_{};
    HandshakeFrame challenge_{};
    RecordingTransport transport_;
    std::optional<FlashRecorder> flash_;
    std::optional<UsbDevice> device_;
};

TEST_F(Device, RepliesOnTheNewestPipe01ThatIsNotTheMonitors) {
    device_->OnPipeOpened(1, UsbPipe::kHostToDevice);
    device_->OnPipeOpened(2, UsbPipe::kDeviceToHost);
    device_->OnTransfer(1, Bytes{'@'});
    device_->OnPipeOpened(3, UsbPipe::kDeviceToHost);  // the monitor's
    ASSERT_EQ(transport_.sent.size(), 1u);
    EXPECT_EQ(transport_.sent[0].first, 3);
    EXPECT_TRUE(device_->MonitorActive());

    Bytes random(64, 0x44);
    auto challenge = MakeChallenge(std::span<const std::uint8_t, 64>(random.data(), 64));
    device_->OnTransfer(1, challenge);
    ASSERT_EQ(transport_.sent.size(), 2u);
    EXPECT_EQ(transport_.sent[1].first, 2);
    EXPECT_EQ(transport_.sent[1].second.size(), 64u);

    device_->OnPipeClosed(3);
    EXPECT_FALSE(device_->MonitorActive());
}

TEST_F(Device, PayloadPastFileSizeFailsTheDownload) {
    PassHandshake();
    auto header = EncodeDownloadHeader(FillDownloadHeader(128, kPortUsb, kFlashSerial, 0));
    Bytes headerTransfer(header.begin(), header.end());
    headerTransfer.resize(20);
    device_->OnTransfer(1, headerTransfer);
    device_->OnTransfer(1, Bytes(100, 1));
    device_->OnTransfer(1, Bytes(100, 2));  // 72 bytes too many
    EXPECT_NE(
        LastLog().find("payload=200 verdict=failed: payload has 200 bytes, file_size says 128"),
        std::string::npos)
        << LastLog();
    // What follows the finished download is ignored, a new challenge starts over.
    device_->OnTransfer(1, Bytes(64, 3));
    device_->OnTransfer(1, challenge_);
    EXPECT_EQ(transport_.sent.size(), 2u);
}

TEST_F(Device, DetachAfterCutsThePayloadAndAsksToUnplug) {
    UsbDeviceOptions options;
    ModelKeysOf(keys_, 10, options.modelKey, options.answerValue);
    options.mixTable = keys_.mixTable;
    options.detachAfter = 150;
    device_.emplace(options, *flash_, transport_, [](const std::string&) {});
    PassHandshake();
    auto header = EncodeDownloadHeader(FillDownloadHeader(256, kPortUsb, kFlashSerial, 0));
    Bytes headerTransfer(header.begin(), header.end());
    headerTransfer.resize(20);
    device_->OnTransfer(1, headerTransfer);
    device_->OnTransfer(1, Bytes(128, 1));
    EXPECT_FALSE(transport_.detachRequested);
    device_->OnTransfer(1, Bytes(128, 2));
    EXPECT_TRUE(transport_.detachRequested);
    EXPECT_NE(LastLog().find("payload=150 verdict=interrupted: device detached after 150"),
              std::string::npos)
        << LastLog();
}

}  // namespace
}  // namespace tarvo::sim
