/*
 * Drives download sessions against a device played by a thread on the far ends of two socket
 * pairs, and checks the arithmetic of the reports by itself. A typical test starts the device,
 * calls Initialise, then Send with a recording observer, and compares what arrived with the image
 * file. The device is started before Initialise because the handshake waits for its reply. It is
 * also declared before the session, so the session is destroyed first and its closed pipe ends let
 * the device thread finish. What the thread collected is read after Join.
 */
#include "link/usb_download_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "formats/download_header.h"
#include "tests/support/fake_usb_link.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::FakeUsbLink;
using testing::PatternBytes;
using testing::PeerClosed;
using testing::ScratchFolder;
using testing::WriteBytes;

TEST(UsbSessionFigures, FollowTheIntegerArithmetic) {
    EXPECT_EQ(UsbProgressValue(1024, 1024), 102u);  // 1024 / (1024 / 100)
    // The divisor is 1048576 / 100 = 10485, and 1048576 / 10485 gives 100. The overshoot above
    // shows up with small payloads, where the divisor loses more to rounding.
    EXPECT_EQ(UsbProgressValue(1 << 20, 1 << 20), 100u);
    EXPECT_EQ(UsbProgressValue(50, 99), 50u);  // a divisor of 0 becomes 1
    EXPECT_EQ(UsbSpeedKb(512000, 1000), 500u);
    EXPECT_EQ(UsbSpeedKb(100, 0), 97u);  // no division by zero
    // 511 comes from dividing before multiplying: 1048576 / 2000 = 524, then 524 * 1000 / 1024 =
    // 511. Multiplying first would give 512, so the order of the integer steps matters.
    EXPECT_EQ(UsbSummaryText(2000, 1 << 20), "2000ms, 511KB/s");
}

// Byte 1 alone changes between the three cases: 1 and 2 pick the flash name, and 3 gives an empty
// string, which means there is no packet line to report.
TEST(UsbSessionFigures, PacketLineGoesByThePortByte) {
    auto image = MakeHeaderBlock({'$', 1, 2, 0, 128, 2});
    EXPECT_EQ(UsbPacketLine(image), "Serial Flash, Packet num: 2, Tx size: 2048");
    image[1] = 2;
    EXPECT_EQ(UsbPacketLine(image), "NAND Flash, Packet num: 2, Tx size: 2048");
    image[1] = 3;
    EXPECT_EQ(UsbPacketLine(image), "");
}

// A device on the other ends of two seqpacket socket pairs, reached through
// itself as the USB link.
class FakeDevice : public UsbLink {
  public:
    // kKeyWithByte15Set spoils the last byte of an otherwise right key, and kNone reads the
    // challenge and then stays silent.
    enum class Reply { kModelKey, kKeyWithByte15Set, kNone };

    FakeDevice() {
        // SOCK_SEQPACKET keeps message boundaries, so one read on the device side returns one
        // write of the host. With a stream socket the sizes in transfers would mean nothing.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pipe00_), 0);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pipe01_), 0);
        keys_.mixTable = testing::MakeTestKeyTable().mixTable;
        // The same entry, 10, supplies both the key the device replies with and the value expected
        // in the host's answer, so a session given keys() agrees with this device.
        ModelKeysOf(testing::MakeTestKeyTable(), 10, keys_.modelKey, keys_.answerValue);
    }
    ~FakeDevice() {
        // The thread reads from the device ends, so it has to finish before they are closed. A
        // test that called Join itself leaves nothing to join here.
        if (thread_.joinable())
            thread_.join();
        for (int fd : {pipe00_[1], pipe01_[1]})
            ::close(fd);
    }

    // The link hands out the host ends (the session closes them).
    int OpenDev() override { return -1; }
    // Any name other than "PIPE00" gets the second pair. Each host end exists once, so a
    // FakeDevice serves one session.
    int OpenFile(const char* name) override {
        return std::string(name) == "PIPE00" ? pipe00_[0] : pipe01_[0];
    }
    void Unload() override {}
    const UsbSessionKeys& keys() const { return keys_; }

    // Runs the device side: the handshake, then collects every transfer.
    void Start(Reply reply, std::size_t readLimit = SIZE_MAX) {
        // The frame buffer is larger than the 2048-byte pieces, so an oversized write would show
        // its real size in transfers instead of being cut to the expected one.
        thread_ = std::thread([this, reply, readLimit] {
            std::uint8_t frame[4096];
            ssize_t n = ::read(pipe00_[1], frame, sizeof frame);
            if (n != 64)
                return;
            HandshakeFrame challenge;
            std::copy(frame, frame + 64, challenge.begin());
            Key key = keys_.modelKey;
            // The comparison of keys stops at the key's NUL, so this change is noticed because
            // byte 15 still takes part: it is where the terminating NUL belongs.
            if (reply == Reply::kKeyWithByte15Set)
                key[15] = 'x';
            // With kNone the thread ends but both device ends stay open until the destructor. The
            // host therefore runs into its reply time-out rather than an end of file.
            if (reply != Reply::kNone) {
                HandshakeFrame answer = EncodeReply(challenge, key, keys_.mixTable);
                EXPECT_EQ(::write(pipe01_[1], answer.data(), answer.size()), 64);
            } else {
                return;
            }
            // A host that refuses the reply closes its end instead of answering. The read then
            // returns something other than 64 and the thread ends with both frames still zero.
            n = ::read(pipe00_[1], frame, sizeof frame);
            if (n != 64)
                return;
            std::copy(frame, frame + 64, answerFrame.begin());
            challengeFrame = challenge;
            std::size_t taken = 0;
            pollfd waiting{pipe00_[1], POLLIN, 0};
            // The limit is tested before each read, so the read that reaches it is still taken
            // whole. With 20 + 2048 the header leaves taken at 20, the first piece makes it 2068,
            // and the loop ends. The two-second poll keeps a silent host from blocking Join
            // forever; a closed host end wakes the poll and the read returns 0.
            while (taken<readLimit&& ::poll(&waiting, 1, 2000)> 0) {
                n = ::read(pipe00_[1], frame, sizeof frame);
                if (n <= 0)
                    break;
                transfers.push_back(static_cast<std::size_t>(n));
                received.insert(received.end(), frame, frame + n);
                taken += static_cast<std::size_t>(n);
            }
        });
    }
    // Call it after the host has finished sending. It returns once the host's end is closed, the
    // read limit is reached or two seconds pass without data.
    void Join() { thread_.join(); }

    // The device thread fills these without a lock, so a test may read them after Join and not
    // before.
    HandshakeFrame challengeFrame{}, answerFrame{};
    std::vector<std::size_t> transfers;
    std::vector<std::uint8_t> received;

  private:
    int pipe00_[2];
    int pipe01_[2];
    UsbSessionKeys keys_;
    std::thread thread_;
};

// Keeps the reports in the order they came. There is no lock, so the tests look at the lists after
// Send has returned.
class RecordingObserver : public UsbSessionObserver {
  public:
    void OnUsbStatus(int code, const std::string& text) override {
        statuses.emplace_back(code, text);
    }
    void OnUsbProgress(std::uint32_t value) override { progress.push_back(value); }
    std::vector<std::pair<int, std::string>> statuses;
    std::vector<std::uint32_t> progress;
};

// An image of exactly payload bytes after its header block: a NAND image over
// USB, which is not padded to whole packets.
std::string MakeImage(ScratchFolder& folder, std::size_t payload) {
    // Without padding the header states the payload length as it is, which lets a test use lengths
    // such as 4100 that end in a short piece.
    auto bytes = MakeHeaderBlock(
        FillDownloadHeader(payload, kPortUsb, kFlashNand, 0, PacketPadding::kNoPadding));
    auto data = PatternBytes(payload);
    bytes.insert(bytes.end(), data.begin(), data.end());
    WriteBytes(folder / "image.hdr", bytes);
    return folder / "image.hdr";
}

TEST(UsbDownloadSession, SendsTheHeaderAndThePayloadInPiecesOf2048) {
    ScratchFolder folder;
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey);
    UsbDownloadSession session(device);
    const std::string image = MakeImage(folder, 4100);
    ASSERT_EQ(session.Initialise(image, device.keys()), UsbInitResult::kReady);
    RecordingObserver observer;
    EXPECT_TRUE(session.Send(observer));
    device.Join();

    EXPECT_TRUE(session.downloadOk());
    // 4100 bytes make two full pieces and a rest of 4, after the header's own write of 20.
    EXPECT_EQ(device.transfers, (std::vector<std::size_t>{20, 2048, 2048, 4}));
    auto bytes = testing::ReadBytes(image);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 20, device.received.begin()));
    // The payload starts at byte 1024 of the file but at byte 20 of what the device received: the
    // rest of the header block is not sent.
    EXPECT_TRUE(std::equal(bytes.begin() + 1024, bytes.end(), device.received.begin() + 20));
    // The answer frame decodes to the answer value and keeps the challenge's bytes 16-63.
    EXPECT_EQ(DecodeAnswer(device.challengeFrame, device.answerFrame, device.keys().mixTable),
              device.keys().answerValue);
    EXPECT_TRUE(std::equal(device.challengeFrame.begin() + 16, device.challengeFrame.end(),
                           device.answerFrame.begin() + 16));
    // The divisor is 4100 / 100 = 41 and 4100 / 41 is exactly 100, so this length ends at 100
    // without the cap.
    EXPECT_EQ(observer.progress.back(), 100u);
    // The line says Serial Flash although the image was made for NAND, because the name goes by
    // the port byte and not by the flash kind.
    EXPECT_EQ(observer.statuses.front(),
              std::make_pair(4, std::string("Serial Flash, Packet num: 65, Tx size: 2048")));
    EXPECT_EQ(observer.statuses[1], std::make_pair(1, std::string("0K/4K")));
    EXPECT_EQ(observer.statuses.back().first, 4);  // the summary
}

TEST(UsbDownloadSession, ProgressNeverShowsMoreThanAHundred) {
    ScratchFolder folder;
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey);
    UsbDownloadSession session(device);
    ASSERT_EQ(session.Initialise(MakeImage(folder, 1024), device.keys()), UsbInitResult::kReady);
    RecordingObserver observer;
    EXPECT_TRUE(session.Send(observer));
    device.Join();
    // The whole payload fits in one piece, so there is one progress report, and the cap applies to
    // it.
    EXPECT_EQ(observer.progress,
              std::vector<std::uint32_t>{100});  // 1024 / 10 = 102 on the old bar
}

class UsbSessionRefused : public ::testing::TestWithParam<FakeDevice::Reply> {};

// Both refusals must look the same to the caller: kRefused, no finished download and a detail that
// is not empty.
TEST_P(UsbSessionRefused, NothingIsSent) {
    ScratchFolder folder;
    FakeDevice device;
    device.Start(GetParam());
    UsbDownloadSession session(device);
    // The silent device costs the full reply time-out, so it is cut to 200 ms here.
    session.SetTimeouts(200, 1000);
    EXPECT_EQ(session.Initialise(MakeImage(folder, 100), device.keys()), UsbInitResult::kRefused);
    EXPECT_FALSE(session.downloadOk());
    EXPECT_FALSE(session.detail().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbSessionRefused,
                         ::testing::Values(FakeDevice::Reply::kKeyWithByte15Set,
                                           FakeDevice::Reply::kNone));

// The write pipe is opened first, and its failure ends Initialise before the read pipe or the
// image is touched. That is why "unused" can stand in for the path and the keys can be empty. A
// link with no library loaded fails in the same way.
TEST(UsbDownloadSession, NoWritePipeMeansNoDevice) {
    FakeUsbLink noPipes;
    noPipes.FailPipe(kUsbWritePipe);
    UsbDownloadSession session(noPipes);
    EXPECT_EQ(session.Initialise("unused", {}), UsbInitResult::kNoDevice);
    EXPECT_EQ(noPipes.OpenCount(kUsbReadPipe), 0u);
    LibraryUsbLink noLibrary;
    UsbDownloadSession withoutLibrary(noLibrary);
    EXPECT_EQ(withoutLibrary.Initialise("unused", {}), UsbInitResult::kNoDevice);
}

// Once the write pipe is open, a device counts as found, so a failure of the read pipe is kRefused
// and not kNoDevice. The detail tells it apart from a wrong reply.
TEST(UsbDownloadSession, NoReadPipeIsARefusalThatSaysWhy) {
    FakeUsbLink noReadPipe;
    noReadPipe.FailPipe(kUsbReadPipe);
    UsbDownloadSession session(noReadPipe);
    EXPECT_EQ(session.Initialise("unused", {}), UsbInitResult::kRefused);
    EXPECT_NE(session.detail().find("read pipe"), std::string::npos) << session.detail();
    EXPECT_TRUE(PeerClosed(noReadPipe.PipePeer(kUsbWritePipe)));  // the write pipe is let go
}

// The handshake comes before the image is opened, so the device has to answer properly for
// Initialise to get as far as the 1000-byte file. A passed handshake by itself must not make
// downloadOk true.
TEST(UsbDownloadSession, ImageShorterThanItsHeaderBlockIsNotSent) {
    ScratchFolder folder;
    WriteBytes(folder / "short", std::vector<std::uint8_t>(1000, '$'));
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey);
    UsbDownloadSession session(device);
    EXPECT_EQ(session.Initialise(folder / "short", device.keys()), UsbInitResult::kImageUnreadable);
    EXPECT_FALSE(session.downloadOk());
}

// What Initialise finds wrong with an image reaches its detail; nothing of the
// image is sent.
TEST(UsbDownloadSession, ImageThatDoesNotHoldWhatItsHeaderSaysIsNotSent) {
    ScratchFolder folder;
    // The file holds the header block and nothing after it, while the default padding raises the
    // stated length from 30000 to 30016.
    WriteBytes(folder / "edogvoice.hdr",
               MakeHeaderBlock(FillDownloadHeader(30000, kPortUsb, kFlashSerial, 0)));
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey);
    UsbDownloadSession session(device);
    EXPECT_EQ(session.Initialise(folder / "edogvoice.hdr", device.keys()),
              UsbInitResult::kImageUnreadable);
    // Wait for the thread before looking at transfers, or the check for an empty list could pass
    // too early.
    device.Join();
    EXPECT_EQ(session.detail(),
              "edogvoice.hdr is damaged: it holds 0 payload bytes, its header says 30016");
    EXPECT_TRUE(device.transfers.empty());
    EXPECT_FALSE(session.downloadOk());
}

// The payload is read as it goes: an image cut short after Initialise ends
// the transfer unfinished where the file ends, and says why.
TEST(UsbDownloadSession, ImageCutShortDuringTheTransferEndsItUnfinished) {
    ScratchFolder folder;
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey);
    UsbDownloadSession session(device);
    const std::string image = MakeImage(folder, 1 << 20);
    ASSERT_EQ(session.Initialise(image, device.keys()), UsbInitResult::kReady);
    // Leaves one whole read-ahead of 262144 bytes and 4096 bytes of the next. The second read
    // comes up short, and even the two full pieces it could still supply are not sent.
    const std::size_t kept = kUsbReadAheadBytes + 4096;
    // The cut must come after Initialise, which would otherwise refuse the image for not matching
    // its header.
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(kHeaderBlockSize + kept)), 0);
    RecordingObserver observer;
    EXPECT_FALSE(session.Send(observer));
    device.Join();
    EXPECT_FALSE(session.downloadOk());
    // Every piece of the first read went, none of the second.
    EXPECT_EQ(session.sent(), kUsbReadAheadBytes);
    // received is 20 bytes ahead of sent(), because sent() counts payload and leaves out the
    // header.
    EXPECT_EQ(device.received.size(), 20 + kUsbReadAheadBytes);
    EXPECT_EQ(session.detail(), "image.hdr ended after " + std::to_string(kUsbReadAheadBytes) +
                                    " of 1048576 payload bytes: it was changed while it was sent");
    EXPECT_EQ(observer.statuses.back().first, 4);  // the summary still comes
}

// The device stops reading but keeps its end open, so writes stall instead of failing, and the 300
// ms stall limit has to end Send. The payload of 4 MiB is far more than the socket buffers absorb.
TEST(UsbDownloadSession, ADeviceThatStopsTakingDataEndsTheTransferUnfinished) {
    ScratchFolder folder;
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey, 20 + 2048);  // takes the header and one piece
    UsbDownloadSession session(device);
    session.SetTimeouts(1000, 300);
    ASSERT_EQ(session.Initialise(MakeImage(folder, 4 << 20), device.keys()), UsbInitResult::kReady);
    RecordingObserver observer;
    EXPECT_FALSE(session.Send(observer));
    EXPECT_FALSE(session.downloadOk());
    EXPECT_TRUE(session.handshakePassed());
    // No exact figure is possible: the socket buffer accepts further pieces that the device never
    // reads, and sent() counts what was written.
    EXPECT_LT(session.sent(), session.payloadLength());
    device.Join();
}

TEST(UsbDownloadSession, StopEndsTheTransferAfterTheCurrentWrite) {
    ScratchFolder folder;
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey);
    UsbDownloadSession session(device);
    ASSERT_EQ(session.Initialise(MakeImage(folder, 64 * 1024), device.keys()),
              UsbInitResult::kReady);
    // Asks for the stop from inside Send's own report, so the moment is fixed: the first piece has
    // gone and the second has not. A stop from another thread would make the 2048 below a matter
    // of timing.
    class StopAtFirstProgress : public RecordingObserver {
      public:
        explicit StopAtFirstProgress(UsbDownloadSession& s) : session(s) {}
        void OnUsbProgress(std::uint32_t value) override {
            RecordingObserver::OnUsbProgress(value);
            session.RequestStop();
        }
        UsbDownloadSession& session;
    } observer(session);
    EXPECT_FALSE(session.Send(observer));
    EXPECT_EQ(session.sent(), 2048u);
    EXPECT_FALSE(session.downloadOk());
}

// Send must not clear the stop flag when it starts, or a request made between Initialise and Send
// would be lost and the whole image would go out.
TEST(UsbDownloadSession, StopRequestedBeforeSendIsKept) {
    ScratchFolder folder;
    FakeDevice device;
    device.Start(FakeDevice::Reply::kModelKey);
    UsbDownloadSession session(device);
    ASSERT_EQ(session.Initialise(MakeImage(folder, 64 * 1024), device.keys()),
              UsbInitResult::kReady);
    session.RequestStop();  // e.g. the dialog ended while the sender was starting
    RecordingObserver observer;
    EXPECT_FALSE(session.Send(observer));
    EXPECT_EQ(session.sent(), 0u);
    EXPECT_FALSE(session.downloadOk());
}

}  // namespace
}  // namespace tarvo
