/*
 * Runs the receiving end of a serial download as a state machine fed byte by byte. OnReceived
 * passes each byte to the command line or the packet buffer according to stage_; a full packet is
 * checked in OnPacket, added to the flash image and answered, and Finish writes the record. OnTick
 * does what depends on time, and NextTickMs tells the caller when that is due, on the same
 * millisecond clock as OnReceived. Answers are returned to the caller, which has to send them.
 */
#include "sim/uart_loader.h"

#include <algorithm>

#include "formats/download_header.h"
#include "sim/download_check.h"

namespace tarvo::sim {
namespace {

constexpr std::size_t kCommandLineLimit = 64;

}  // namespace

UartLoader::UartLoader(UartLoaderOptions options, FlashRecorder& flash, Notify notify)
    : options_(options), flash_(flash), notify_(std::move(notify)) {}

std::vector<std::uint8_t> UartLoader::OnReceived(std::span<const std::uint8_t> bytes,
                                                 std::uint64_t nowMs) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t byte : bytes) {
        switch (stage_) {
            case Stage::kCommand:
                OnCommandByte(byte, nowMs, out);
                break;
            case Stage::kAwaitFirstPacket:
                // The STX is passed on as well, since it is the packet's first byte and counts
                // toward its length.
                if (byte == kUartStx) {
                    stage_ = Stage::kReceiving;
                    OnPacketByte(byte, nowMs, out);
                }
                break;  // anything else before the first packet is ignored
            case Stage::kReceiving:
                OnPacketByte(byte, nowMs, out);
                break;
            case Stage::kFinishing:
                // EOT is followed by 0x00 and, after a pause, "q".
                if (byte == kUartQuit) {
                    notify_("loader quit");
                    stage_ = Stage::kCommand;
                } else if (byte != 0) {
                    // The byte is handed on, so the u of a following "upgrade" is not lost when no
                    // "q" came.
                    stage_ = Stage::kCommand;
                    OnCommandByte(byte, nowMs, out);
                }
                break;
        }
    }
    return out;
}

void UartLoader::OnCommandByte(std::uint8_t byte, std::uint64_t nowMs,
                               std::vector<std::uint8_t>& out) {
    if (byte != '\r' && byte != '\n') {
        // The 65th byte without a line end empties the line and is itself dropped, so a 70-byte
        // line is judged by its last 5 bytes.
        if (line_.size() < kCommandLineLimit)
            line_.push_back(static_cast<char>(byte));
        else
            line_.clear();
        return;
    }
    const bool upgrade = line_ == "upgrade";
    const std::size_t length = line_.size();
    line_.clear();
    if (!upgrade) {
        // An empty line passes silently, so a command ended by CR LF gives one notice, not two.
        if (length > 0)
            notify_("serial command ignored (" + std::to_string(length) + " bytes)");
        return;
    }
    if (options_.neverSendStartRequest) {
        notify_("upgrade requested; never sending C (--never-send-c)");
        return;
    }
    // The old transfer is recorded before the resets below, because Finish reads image_,
    // headerBlock_ and accepted_.
    if (stage_ == Stage::kReceiving)
        Finish("the host started over with upgrade");
    notify_("upgrade requested; asking for the transfer");
    stage_ = Stage::kAwaitFirstPacket;
    image_ = FlashImage();
    headerBlock_.clear();
    packet_.clear();
    expectedBlock_ = 0;
    arrivals_ = 0;
    accepted_ = 0;
    badInARow_ = 0;
    // The C sent below counts as the first request: with a limit of 3, OnTick sends two more.
    startRequests_ = 1;
    nextStartRequestMs_ = nowMs + options_.startRequestIntervalMs;
    out.push_back(kUartStartRequest);
}

void UartLoader::OnPacketByte(std::uint8_t byte, std::uint64_t nowMs,
                              std::vector<std::uint8_t>& out) {
    // Stray text between packets counts too, so it also puts off the idle timeout.
    lastByteMs_ = nowMs;
    // EOT and text are recognised only between packets; inside one, the same byte values are data.
    if (packet_.empty()) {
        if (byte == kUartEot) {
            out.push_back(kUartAck);
            Finish("");
            stage_ = Stage::kFinishing;
            return;
        }
        if (byte != kUartStx) {
            // Between packets only a host that started over sends text.
            OnCommandByte(byte, nowMs, out);
            return;
        }
    }
    packet_.push_back(byte);
    // Length alone ends a packet. OnPacket looks at packet_ through a span, so the buffer is
    // cleared only after it returns.
    if (packet_.size() == kUartPacketLength) {
        OnPacket(out);
        packet_.clear();
    }
}

void UartLoader::OnPacket(std::vector<std::uint8_t>& out) {
    auto packet =
        std::span<const std::uint8_t, kUartPacketLength>(packet_.data(), kUartPacketLength);
    switch (CheckUartPacket(packet)) {
        case UartPacketProblem::kNone:
            break;
        case UartPacketProblem::kNoStx:
            return RefusePacket("no STX", out);
        case UartPacketProblem::kBadComplement:
            return RefusePacket("block number and complement disagree", out);
        case UartPacketProblem::kBadCrc:
            return RefusePacket("CRC mismatch in block " + std::to_string(packet[1]), out);
    }
    const std::uint8_t block = packet[1];
    // The cast keeps the comparison in 8 bits: after block 255, expectedBlock_ is 0 and 0 - 1
    // becomes 255. Before the first accepted block there is nothing to repeat, so a 255 then falls
    // through to the refusal below.
    if (accepted_ > 0 && block == static_cast<std::uint8_t>(expectedBlock_ - 1)) {
        // The host missed our ACK and sent the last packet again.
        out.push_back(kUartAck);
        notify_("block " + std::to_string(block) + " repeated; acknowledged again");
        return;
    }
    if (block != expectedBlock_)
        return RefusePacket(
            "block " + std::to_string(block) + ", expected " + std::to_string(expectedBlock_), out);
    ++arrivals_;
    // The refused packet has been counted but expectedBlock_ stays, so the host's resend is the
    // next arrival: with nakEvery 3, arrival 3 is refused and the same block passes as arrival 4.
    if (options_.nakEvery && arrivals_ % *options_.nakEvery == 0) {
        out.push_back(kUartNak);
        notify_("block " + std::to_string(block) + " refused (--nak-every)");
        return;
    }
    badInARow_ = 0;
    std::span<const std::uint8_t> data = packet.subspan(3, kUartBlockSize);
    if (!image_.active())
        image_ = flash_.Begin("serial");
    image_.Append(data);
    // Only the part still missing is copied, so headerBlock_ stops at kHeaderBlockSize; Finish
    // relies on its size to work out the payload.
    if (headerBlock_.size() < kHeaderBlockSize) {
        const std::size_t kept = std::min(data.size(), kHeaderBlockSize - headerBlock_.size());
        headerBlock_.insert(headerBlock_.end(), data.begin(), data.begin() + kept);
    }
    ++accepted_;
    ++expectedBlock_;
    out.push_back(kUartAck);
    // The last packet still gets its ACK. Later bytes are read as command text, so further packets
    // go unanswered.
    if (options_.stopAfter && accepted_ >= *options_.stopAfter) {
        Finish("loader stopped answering after " + std::to_string(accepted_) +
               " packets (--stop-after)");
        stage_ = Stage::kCommand;
    }
}

void UartLoader::RefusePacket(const std::string& why, std::vector<std::uint8_t>& out) {
    ++badInARow_;
    notify_("packet refused: " + why);
    // The refusal that reaches the limit gets no NAK: with a limit of 3, two are answered and the
    // third meets silence.
    if (badInARow_ >= options_.badPacketLimit) {
        Finish("transfer given up after " + std::to_string(badInARow_) + " bad packets in a row");
        stage_ = Stage::kCommand;
        return;
    }
    out.push_back(kUartNak);
}

std::vector<std::uint8_t> UartLoader::OnTick(std::uint64_t nowMs) {
    std::vector<std::uint8_t> out;
    if (stage_ == Stage::kAwaitFirstPacket && packet_.empty() && nowMs >= nextStartRequestMs_) {
        // Checked one interval after the last request, so the host has that long to answer it.
        // With the defaults, 600 requests 100 ms apart, the loader gives up about 60 s after
        // "upgrade".
        if (startRequests_ >= options_.startRequestLimit) {
            notify_("no packet after " + std::to_string(startRequests_) + " start requests");
            stage_ = Stage::kCommand;
            return out;
        }
        ++startRequests_;
        nextStartRequestMs_ = nowMs + options_.startRequestIntervalMs;
        out.push_back(kUartStartRequest);
    }
    // Refusing a stalled packet leaves lastByteMs_ as it is, so the idle time runs from the last
    // byte, not from the NAK: with the defaults, NAK at 1000 ms and the end at 5000 ms.
    if (stage_ == Stage::kReceiving && !packet_.empty() &&
        nowMs >= lastByteMs_ + options_.packetTimeoutMs) {
        std::size_t had = packet_.size();
        packet_.clear();
        RefusePacket("packet stalled after " + std::to_string(had) + " bytes", out);
    } else if (stage_ == Stage::kReceiving && packet_.empty() &&
               nowMs >= lastByteMs_ + options_.idleTimeoutMs) {
        Finish("no packet for " + std::to_string(nowMs - lastByteMs_) + " ms");
        stage_ = Stage::kCommand;
    }
    return out;
}

void UartLoader::OnStopping(const std::string& why) {
    // Before the first packet there is nothing to record, and in kFinishing the record is already
    // written.
    if (stage_ == Stage::kReceiving) {
        Finish(why);
        stage_ = Stage::kCommand;
    }
}

// Mirrors the conditions in OnTick; change both together, or a caller that sleeps until this time
// wakes too late or for nothing.
std::optional<std::uint64_t> UartLoader::NextTickMs() const {
    if (stage_ == Stage::kAwaitFirstPacket && packet_.empty())
        return nextStartRequestMs_;
    if (stage_ == Stage::kReceiving)
        return lastByteMs_ + (packet_.empty() ? options_.idleTimeoutMs : options_.packetTimeoutMs);
    return std::nullopt;
}

// Records good and broken transfers alike; an empty interruption means the host ended with EOT.
// stage_ is left to the callers.
void UartLoader::Finish(const std::string& interruption) {
    std::span<const std::uint8_t> header = headerBlock_;
    // The header block is part of the image too: two accepted blocks make 2048 bytes, less a
    // 1024-byte header block gives a payload of 1024.
    const std::uint64_t payloadBytes = image_.size() - header.size();
    std::vector<std::string> problems =
        CheckDownload(header.first(std::min(header.size(), kDownloadHeaderSize)),
                      DownloadLink::kSerial, payloadBytes);
    std::string verdict;
    // An interruption takes precedence, and problems found in the header are then not reported.
    if (!interruption.empty())
        verdict = "interrupted: " + interruption;
    else if (!problems.empty())
        verdict = "failed: " + JoinProblems(problems);
    else
        verdict = "ok";
    std::string details =
        DescribeHeader(header.first(std::min(header.size(), kDownloadHeaderSize))) +
        " blocks=" + std::to_string(accepted_) + " payload=" + std::to_string(payloadBytes) +
        " verdict=" + verdict;
    Expected<std::string> file = flash_.Finish(image_, "serial", details);
    if (file)
        notify_("serial download recorded as " + *file + ": " + verdict);
    else
        notify_("serial download could not be recorded: " + file.error().message);
    image_ = FlashImage();
    headerBlock_.clear();
}

}  // namespace tarvo::sim
