// Runs the USB download session against a fake device on socket pairs whose
// reply and image come from the input: the handshake must refuse every reply
// but the right one, never wait past its timeout; an image that does not hold
// what its header says must never get past Initialise; and a session that
// passes must send the header and every payload byte in order, or report
// failure when the device goes away.
//
// Input: [mode][64 bytes of challenge randomness][reply length][reply][image]
//   mode bits 0-1: 0 the reply from the input, 1 the right reply, 2 no reply,
//                  3 the right reply to another challenge
//   bit 2: the write pipe cannot be opened; bit 3: the read pipe cannot be
//   opened; bit 4: the device goes away before the payload; bit 5: the
//   image's header is made to fit its length (an unpadded NAND image).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "formats/download_header.h"
#include "formats/download_image_check.h"
#include "fuzz/fuzz_scratch.h"
#include "link/usb_download_session.h"
#include "link/usb_link_library.h"

namespace {

using namespace tarvo;

UsbSessionKeys TestKeys() {
    UsbSessionKeys keys;
    const char model[] = "fuzz-model-key";
    const char answer[] = "fuzz-answer-val";
    std::copy(model, model + sizeof model, keys.modelKey.begin());
    std::copy(answer, answer + sizeof answer, keys.answerValue.begin());
    for (std::size_t i = 0; i < kMixTableSize; ++i)
        keys.mixTable[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return keys;
}

class CheckingObserver : public UsbSessionObserver {
  public:
    void OnUsbStatus(int code, const std::string&) override {
        if (code < kUsbStatusSizes || code > kUsbStatusLabel || code == kUsbStatusProgress)
            std::abort();
    }
    void OnUsbProgress(std::uint32_t value) override {
        if (value > 100 || value < last_)
            std::abort();
        last_ = value;
    }

  private:
    std::uint32_t last_ = 0;
};

// Everything waiting on a socket, one transfer after another.
std::vector<std::vector<std::uint8_t>> Drain(int fd) {
    std::vector<std::vector<std::uint8_t>> transfers;
    std::vector<std::uint8_t> buffer(8192);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0)
            break;
        transfers.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return transfers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A device that goes away fails the write; it must not end the program
    // (the link library sets the same for the console).
    ::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 + kHandshakeFrameSize)
        return 0;
    const std::uint8_t mode = data[0];
    HandshakeFrame random{};
    std::copy_n(data + 1, random.size(), random.begin());
    std::span<const std::uint8_t> rest(data + 1 + random.size(), size - 1 - random.size());
    const std::size_t replyLength = std::min<std::size_t>(rest[0], rest.size() - 1);
    const auto replyBytes = rest.subspan(1, replyLength);
    const auto imageInput = rest.subspan(1 + replyLength);
    std::vector<std::uint8_t> imageBytes(imageInput.begin(), imageInput.end());
    if ((mode & 32) && imageBytes.size() >= kHeaderBlockSize) {
        const auto fitting =
            EncodeDownloadHeader(FillDownloadHeader(imageBytes.size() - kHeaderBlockSize, kPortUsb,
                                                    kFlashNand, 0, PacketPadding::kNoPadding));
        std::copy(fitting.begin(), fitting.end(), imageBytes.begin());
    }
    // Whether the image holds what its header says, by the rule the session
    // must apply.
    bool imageFits = imageBytes.size() >= kHeaderBlockSize;
    if (imageFits) {
        const DownloadHeader header = DecodeDownloadHeader(
            std::span<const std::uint8_t>(imageBytes).first<kDownloadHeaderSize>());
        imageFits = static_cast<bool>(
            CheckDownloadImage(header, DownloadLink::kUsb, imageBytes.size(), "image.hdr"));
    }

    int pipe00[2], pipe01[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pipe00) != 0)
        std::abort();
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pipe01) != 0)
        std::abort();

    const UsbSessionKeys keys = TestKeys();
    const HandshakeFrame challenge = MakeChallenge(random);
    const int replyKind = mode & 3;
    bool rightReply = false;
    if (replyKind == 0 && !replyBytes.empty()) {
        if (::send(pipe01[1], replyBytes.data(), replyBytes.size(), 0) < 0)
            std::abort();
        // A longer transfer reaches the host cut to the 64 bytes it reads.
        HandshakeFrame reply{};
        if (replyBytes.size() >= reply.size()) {
            std::copy_n(replyBytes.begin(), reply.size(), reply.begin());
            rightReply =
                ReplyMatchesKey(DecodeReply(challenge, reply, keys.mixTable), keys.modelKey);
        }
    } else if (replyKind == 1 || replyKind == 3) {
        HandshakeFrame asked = challenge;
        if (replyKind == 3)
            asked[kTableBaseByte] ^= 0x5A;
        const HandshakeFrame reply = EncodeReply(asked, keys.modelKey, keys.mixTable);
        if (::send(pipe01[1], reply.data(), reply.size(), 0) < 0)
            std::abort();
        rightReply = ReplyMatchesKey(DecodeReply(challenge, reply, keys.mixTable), keys.modelKey);
    }

    const bool writePipeFails = mode & 4;
    const bool readPipeFails = mode & 8;
    const bool deviceGoesAway = mode & 16;
    UsbDownloadSession session(
        [&](const char* name) {
            if (std::string(name) == kUsbWritePipe)
                return writePipeFails ? -1 : pipe00[0];
            return readPipeFails ? -1 : pipe01[0];
        },
        [&](std::uint8_t* bytes, std::size_t count) {
            std::copy_n(random.begin(), std::min(count, random.size()), bytes);
        });
    session.SetTimeouts(0, 0);
    const std::string imagePath = fuzz::WriteScratchFile("image.hdr", imageBytes);
    const UsbInitResult result = session.Initialise(imagePath, keys);

    const bool handshakeExpected = !writePipeFails && !readPipeFails && rightReply;
    if (session.handshakePassed() != handshakeExpected)
        std::abort();
    if (writePipeFails != (result == UsbInitResult::kNoDevice))
        std::abort();
    // Past the handshake, only an image that holds what its header says is sent.
    if (handshakeExpected && (result == UsbInitResult::kReady) != imageFits)
        std::abort();
    if (result == UsbInitResult::kReady) {
        if (!imageFits || session.payloadLength() != imageBytes.size() - kHeaderBlockSize)
            std::abort();
        Drain(pipe00[1]);  // the challenge and the answer
        if (deviceGoesAway) {
            ::close(pipe00[1]);
            pipe00[1] = -1;
        }
        CheckingObserver observer;
        const bool sent = session.Send(observer);
        // With nothing to send after the header there is nothing to fail.
        const bool expected = !deviceGoesAway || session.payloadLength() == 0;
        if (sent != expected || session.downloadOk() != sent)
            std::abort();
        if (!deviceGoesAway) {
            // The header's first 20 bytes, then the payload in order.
            std::vector<std::uint8_t> received;
            auto transfers = Drain(pipe00[1]);
            if (transfers.empty() || transfers[0].size() != kUsbHeaderWriteSize ||
                !std::equal(transfers[0].begin(), transfers[0].end(), imageBytes.begin()))
                std::abort();
            for (std::size_t i = 1; i < transfers.size(); ++i) {
                if (transfers[i].size() > kUsbPayloadChunk)
                    std::abort();
                received.insert(received.end(), transfers[i].begin(), transfers[i].end());
            }
            if (!std::equal(received.begin(), received.end(), imageBytes.begin() + kHeaderBlockSize,
                            imageBytes.end()))
                std::abort();
        }
    } else {
        if (session.downloadOk() || session.detail().empty())
            std::abort();
        // Ends the session never opened are still ours to close.
        if (writePipeFails) {
            ::close(pipe00[0]);
            ::close(pipe01[0]);
        } else if (readPipeFails) {
            ::close(pipe01[0]);
        }
    }
    // The session owns and has closed the host ends it opened.
    for (int fd : {pipe00[1], pipe01[1]})
        if (fd >= 0)
            ::close(fd);
    return 0;
}
