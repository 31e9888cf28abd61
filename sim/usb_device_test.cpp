/*
 * Drives the simulated device through its public calls, with a transport that records what is sent
 * and a real flash recorder in a scratch folder. A test opens pipes by invented connection ids,
 * passes the handshake with keys from a test table, sends header and payload transfers, and then
 * reads the verdict from the last log line. The parameterized part repeats this for the different
 * ways a payload can end and also compares the stored image byte for byte.
 */
#include "sim/usb_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/download_header.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"

namespace tarvo::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each transfer, because a span only refers to the sender's buffer. RequestDetach just sets
// a flag: no OnDetached follows unless a test calls it.
class RecordingTransport : public UsbTransport {
  public:
    void SendToHost(int connection, std::span<const std::uint8_t> transfer) override {
        sent.push_back({connection, Bytes(transfer.begin(), transfer.end())});
    }
    void RequestDetach() override { detachRequested = true; }
    std::vector<std::pair<int, Bytes>> sent;
    bool detachRequested = false;
};

// The device holds references to the recorder and the transport. Members are destroyed in reverse
// order, so device_ must stay declared after both.
class Device : public ::testing::Test {
  protected:
    void SetUp() override {
        keys_ = testing::MakeTestKeyTable();
        UsbDeviceOptions options;
        ModelKeysOf(keys_, 10, options.modelKey, options.answerValue);
        options.mixTable = keys_.mixTable;
        answerValue_ = options.answerValue;
        auto flash = FlashRecorder::Open(folder_ / "flash");
        // A failed assertion leaves SetUp at once, so the empty result is not dereferenced below.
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
        // The answer is built from the known answer value without looking at the device's reply.
        // Afterwards connection 1 waits for a header and the transport holds exactly one transfer,
        // the reply on connection 2.
        device_->OnTransfer(1, MakeAnswer(challenge_, answerValue_, keys_.mixTable));
    }
    // The last line belongs to the most recent record. A missing or empty log gives an empty
    // string, which makes the callers' searches fail.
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
    // The order matters: pipe 2 was open before the request and stays a reply pipe, and only pipe
    // 3, opened after it, becomes the monitor and gets the greeting.
    device_->OnTransfer(1, Bytes{'@'});
    device_->OnPipeOpened(3, UsbPipe::kDeviceToHost);  // the monitor's
    ASSERT_EQ(transport_.sent.size(), 1u);
    EXPECT_EQ(transport_.sent[0].first, 3);
    EXPECT_TRUE(device_->MonitorActive());

    Bytes random(64, 0x44);
    auto challenge = MakeChallenge(std::span<const std::uint8_t, 64>(random.data(), 64));
    device_->OnTransfer(1, challenge);
    ASSERT_EQ(transport_.sent.size(), 2u);
    // Pipe 3 is newer, but a reply there would end up in the monitor's text.
    EXPECT_EQ(transport_.sent[1].first, 2);
    EXPECT_EQ(transport_.sent[1].second.size(), 64u);

    device_->OnPipeClosed(3);
    EXPECT_FALSE(device_->MonitorActive());
}

TEST_F(Device, PayloadPastFileSizeFailsTheDownload) {
    PassHandshake();
    auto header = EncodeDownloadHeader(FillDownloadHeader(128, kPortUsb, kFlashSerial, 0));
    Bytes headerTransfer(header.begin(), header.end());
    // The device takes the first 20 bytes of this transfer as the header. A longer one would have
    // its remainder counted as payload.
    headerTransfer.resize(20);
    device_->OnTransfer(1, headerTransfer);
    // 100 bytes are below 128, so the download stays open; the second transfer passes the size and
    // ends it with all 200 counted.
    device_->OnTransfer(1, Bytes(100, 1));
    device_->OnTransfer(1, Bytes(100, 2));  // 72 bytes too many
    EXPECT_NE(
        LastLog().find("payload=200 verdict=failed: payload has 200 bytes, file_size says 128"),
        std::string::npos)
        << LastLog();
    // What follows the finished download is ignored, a new challenge starts over.
    device_->OnTransfer(1, Bytes(64, 3));
    device_->OnTransfer(1, challenge_);
    // One reply came from PassHandshake and one from the repeated challenge. The 64 stray bytes in
    // between caused none.
    EXPECT_EQ(transport_.sent.size(), 2u);
}

TEST_F(Device, DetachAfterCutsThePayloadAndAsksToUnplug) {
    UsbDeviceOptions options;
    ModelKeysOf(keys_, 10, options.modelKey, options.answerValue);
    options.mixTable = keys_.mixTable;
    options.detachAfter = 150;
    // Replaces the fixture's device before any pipe is open; the recorder and the transport are
    // the same objects as before.
    device_.emplace(options, *flash_, transport_, [](const std::string&) {});
    PassHandshake();
    auto header = EncodeDownloadHeader(FillDownloadHeader(256, kPortUsb, kFlashSerial, 0));
    Bytes headerTransfer(header.begin(), header.end());
    headerTransfer.resize(20);
    device_->OnTransfer(1, headerTransfer);
    device_->OnTransfer(1, Bytes(128, 1));
    EXPECT_FALSE(transport_.detachRequested);
    // The first 128 bytes stay below the mark of 150. This transfer crosses it, so 22 of its bytes
    // count and the record says 150, not 256.
    device_->OnTransfer(1, Bytes(128, 2));
    EXPECT_TRUE(transport_.detachRequested);
    EXPECT_NE(LastLog().find("payload=150 verdict=interrupted: device detached after 150"),
              std::string::npos)
        << LastLog();
}

// How a download ends, and the verdict the device must give it. A NAND image
// over USB has no fixed end: the tools count its file_size in whole sectors,
// so up to 511 fewer bytes may follow, written in pieces of 2048 bytes.
struct EndCase {
    const char* name;
    // Decides, together with the USB link, whether the payload has a fixed end.
    std::uint8_t flash;
    std::uint32_t fileSize;
    std::vector<std::size_t> transfers;  // payload transfers before the host closes PIPE00
    const char* verdict;
};

// GoogleTest finds this overload through the namespace of EndCase and names the case in its
// messages instead of dumping the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceDownloadEnd : public Device, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DeviceDownloadEnd, GetsAnHonestVerdictAndKeepsWhatArrived) {
    const EndCase& c = GetParam();
    PassHandshake();
    DownloadHeader fields;
    fields.flash_memory = c.flash;
    fields.file_size = c.fileSize;
    // Rounds up, so a last packet that is only partly filled is counted as well.
    fields.packet_count = (c.fileSize + kUsbPacketSize - 1) / kUsbPacketSize;
    auto encoded = EncodeDownloadHeader(fields);
    Bytes header(encoded.begin(), encoded.end());
    header.resize(20);
    device_->OnTransfer(1, header);
    Bytes expected = header;
    std::uint8_t fill = 0;
    for (std::size_t size : c.transfers) {
        // Each transfer gets its own fill byte, 1, 2, 3 and so on, so a lost, repeated or swapped
        // transfer shows up in the comparison with the image.
        Bytes transfer(size, ++fill);
        device_->OnTransfer(1, transfer);
        expected.insert(expected.end(), transfer.begin(), transfer.end());
    }
    // This ends the NAND and the cut-short downloads. For a fixed payload that is complete the
    // record already exists, and the close must not add another verdict.
    device_->OnPipeClosed(1);

    const std::string line = LastLog();
    const std::size_t payload = expected.size() - 20;
    EXPECT_NE(line.find(" payload=" + std::to_string(payload) + " verdict=" + c.verdict),
              std::string::npos)
        << line;
    // The log line begins with the image's file name, up to the first space. The image must hold
    // the 20 header bytes followed by the payload.
    EXPECT_EQ(testing::ReadBytes(folder_ / ("flash/" + line.substr(0, line.find(' ')))), expected);
    // Nothing but the image and the log is left in the flash folder.
    std::size_t entries = 0;
    // The comparison yields 0 or 1, so this counts the entries other than the log.
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "flash"))
        entries += entry.path().filename() != "flash.log";
    EXPECT_EQ(entries, 1u);
}

// The NAND cases sit on both sides of the sector rule: 6144 of 6655 bytes lack 511 and pass, 6144
// of 6656 lack 512 and count as interrupted. The names become part of the test names, so they must
// stay unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ends, DeviceDownloadEnd,
    ::testing::Values(
        EndCase{"FixedComplete", kFlashSerial, 5056, {2048, 2048, 960}, "ok"},
        EndCase{"FixedCutShort",
                kFlashSerial,
                8192,
                {2048, 2048},
                "interrupted: host closed PIPE00 after 4096 of 8192 payload bytes"},
        EndCase{"NandCutShort",
                kFlashNand,
                10240,
                {2048, 2048},
                "interrupted: host closed PIPE00 after 4096 of 10240 payload bytes"},
        EndCase{"NandNothingSent",
                kFlashNand,
                1024,
                {},
                "interrupted: host closed PIPE00 after 0 of 1024 payload bytes"},
        // 5000 bytes counted as 10 sectors: the last write is short.
        EndCase{"NandWithAShortLastWrite", kFlashNand, 5120, {2048, 2048, 904}, "ok"},
        // Whole writes that end less than a sector short of file_size.
        EndCase{"NandWholeWritesWithinASector", kFlashNand, 6144 + 511, {2048, 2048, 2048}, "ok"},
        EndCase{"NandWholeWritesASectorShort",
                kFlashNand,
                6144 + 512,
                {2048, 2048, 2048},
                "interrupted: host closed PIPE00 after 6144 of 6656 payload bytes"},
        EndCase{"NandReachedFileSize", kFlashNand, 4096, {2048, 2048}, "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::sim
