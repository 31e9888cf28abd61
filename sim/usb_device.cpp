/*
 * Plays the device's end of a download as a state machine per PIPE00 connection: challenge,
 * answer, header, payload, then done until the next challenge. OnTransfer picks the handler from
 * the session's stage, and replies leave through the transport on a separately opened PIPE01. A
 * payload ends by reaching its fixed size, by PIPE00 closing or by a detach, and Finish then turns
 * the counters into one verdict and one flash record. The monitor request and the download count
 * belong to the device, not to a session.
 */
#include "sim/usb_device.h"

#include <algorithm>

#include "sim/download_check.h"
#include "sim/usb_payload_end.h"

namespace tarvo::sim {
namespace {

constexpr std::size_t kUsbHeaderTransfer = 20;
// A payload that does not end at a fixed length is kept up to this many bytes
// past its limit; the rest is only counted.
constexpr std::uint64_t kOverrunKept = 4096;

}  // namespace

UsbDevice::UsbDevice(UsbDeviceOptions options, FlashRecorder& flash, UsbTransport& transport,
                     Notify notify)
    : options_(options), flash_(flash), transport_(transport), notify_(std::move(notify)) {}

void UsbDevice::OnPipeOpened(int connection, UsbPipe pipe) {
    if (pipe == UsbPipe::kHostToDevice) {
        sessions_[connection] = Session{};
        notify_("PIPE00 opened");
        return;
    }
    readPipes_[connection] = ReadPipe{};
    notify_("PIPE01 opened");
    // An "@" turns the next PIPE01 to open into the monitor. Clearing the request first limits it
    // to that one pipe; those already open stay available for replies.
    if (monitorRequested_) {
        monitorRequested_ = false;
        StartMonitor(connection);
    }
}

void UsbDevice::OnPipeClosed(int connection) {
    // The id alone tells which kind of pipe closed, so a PIPE00 and a PIPE01 must not share an id.
    // An id found in neither map is ignored.
    if (auto read = readPipes_.find(connection); read != readPipes_.end()) {
        readPipes_.erase(read);
        notify_("PIPE01 closed");
        return;
    }
    auto found = sessions_.find(connection);
    if (found == sessions_.end())
        return;
    Session& session = found->second;
    notify_("PIPE00 closed");
    if (session.stage == Stage::kAwaitHeader) {
        notify_("download interrupted: PIPE00 closed before the header");
        (void)flash_.Note("usb", "verdict=interrupted: host closed PIPE00 before the header");
    } else if (session.stage == Stage::kPayload) {
        // A fixed payload that is complete was recorded as it ended; one
        // without a fixed end counts as whole by the rule of the host's writes.
        PayloadExtent extent = PayloadExtentOf(session.header, DownloadLink::kUsb);
        // A fixed payload still in this stage is incomplete, since OnPayload finishes it on
        // reaching its size. Without a fixed end the close itself decides: 5000 of 5120 NAND bytes
        // with a short last write of 904 pass, 4096 of 10240 do not.
        if (!extent.fixed &&
            UnfixedPayloadIsWhole(extent.bytes, session.payloadTotal, session.lastTransfer))
            Finish(session, "");
        else
            Finish(session, "host closed PIPE00 after " + std::to_string(session.payloadTotal) +
                                " of " + std::to_string(extent.bytes) + " payload bytes");
    }
    sessions_.erase(connection);
}

void UsbDevice::OnDetached() {
    for (auto& [connection, session] : sessions_) {
        // Only a running payload leaves a record. A download already cut by --detach-after is in
        // kDone by now, so it is not recorded twice.
        if (session.stage == Stage::kPayload)
            Finish(session, "device detached after " + std::to_string(session.payloadTotal) +
                                " payload bytes");
    }
    sessions_.clear();
    readPipes_.clear();
    monitorRequested_ = false;
}

void UsbDevice::OnTransfer(int connection, std::span<const std::uint8_t> transfer) {
    auto found = sessions_.find(connection);
    if (found == sessions_.end())
        return;
    Session& session = found->second;
    switch (session.stage) {
        case Stage::kIdle:
        case Stage::kDone:
            if (IsChallenge(transfer)) {
                OnChallenge(session, transfer);
            } else if (transfer.size() == 1 && transfer[0] == '@') {
                notify_("monitor requested");
                monitorRequested_ = true;
            } else {
                // Said once per session: a refused host may go on sending its image.
                if (session.ignored == 0)
                    notify_("ignoring transfers until the next challenge");
                session.ignored += transfer.size();
            }
            return;
        case Stage::kAwaitAnswer:
            // A host may start over before it answers. After a passed handshake this check is no
            // longer made, so header or image bytes that look like a challenge are taken as data.
            if (IsChallenge(transfer))
                OnChallenge(session, transfer);
            else
                OnAnswer(session, transfer);
            return;
        case Stage::kAwaitHeader:
            OnHeader(session, transfer);
            return;
        case Stage::kPayload:
            OnPayload(session, transfer);
            return;
    }
}

std::optional<int> UsbDevice::ReplyPipe() const {
    // The newest PIPE01 that is not a monitor's.
    for (auto it = readPipes_.rbegin(); it != readPipes_.rend(); ++it) {
        if (!it->second.monitor)
            return it->first;
    }
    return std::nullopt;
}

void UsbDevice::OnChallenge(Session& session, std::span<const std::uint8_t> frame) {
    // Starting from an empty session drops what the last download left behind and lets the
    // "ignoring transfers" notice appear again. The copy below relies on the callers having
    // checked the frame with IsChallenge, as it has no size check of its own.
    session = Session{};
    std::copy(frame.begin(), frame.end(), session.challenge.begin());
    session.stage = Stage::kAwaitAnswer;
    // The stage already awaits the answer here, so a host that answers without having seen a reply
    // is still judged. The same holds when no PIPE01 is open.
    if (options_.noReply) {
        notify_("challenge received; not replying (--no-reply)");
        return;
    }
    Key key = options_.modelKey;
    // Flipping one bit guarantees a key that differs from the model's, whatever its first byte is:
    // 0x41 becomes 0x61.
    if (options_.wrongKey)
        key[0] ^= 0x20;
    HandshakeFrame reply = EncodeReply(session.challenge, key, options_.mixTable);
    std::optional<int> pipe = ReplyPipe();
    if (!pipe) {
        notify_("challenge received, but no PIPE01 is open: the reply is lost");
        return;
    }
    transport_.SendToHost(*pipe, reply);
    notify_(options_.wrongKey ? "challenge answered with a wrong key (--wrong-key)"
                              : "challenge answered");
}

void UsbDevice::OnAnswer(Session& session, std::span<const std::uint8_t> frame) {
    bool accepted = false;
    if (frame.size() == kHandshakeFrameSize) {
        HandshakeFrame answer;
        std::copy(frame.begin(), frame.end(), answer.begin());
        // Two things must match: the decoded value, which ties the answer to the model, and the
        // bytes after the key, which must repeat those of this session's challenge. A frame of
        // another size is refused before it is decoded.
        accepted =
            DecodeAnswer(session.challenge, answer, options_.mixTable) == options_.answerValue &&
            std::equal(answer.begin() + kKeySize, answer.end(),
                       session.challenge.begin() + kKeySize);
    }
    if (!accepted) {
        // kDone rather than an error state: the pipe stays usable and a new challenge on it starts
        // another attempt.
        session.stage = Stage::kDone;
        notify_("handshake refused: the answer does not carry model " +
                std::to_string(options_.model) + "'s answer value");
        (void)flash_.Note("usb", "verdict=refused: the answer does not carry model " +
                                     std::to_string(options_.model) + "'s answer value");
        return;
    }
    session.stage = Stage::kAwaitHeader;
    notify_("handshake passed");
}

void UsbDevice::OnHeader(Session& session, std::span<const std::uint8_t> transfer) {
    // A transfer shorter than 20 bytes is kept as a short header instead of being read past its
    // end.
    std::size_t headerBytes = std::min(transfer.size(), kUsbHeaderTransfer);
    session.header.assign(transfer.begin(), transfer.begin() + headerBytes);
    session.image = flash_.Begin("usb");
    session.image.Append(session.header);
    // Set before the payload is looked at, because Finish may run further down and its kDone must
    // not be overwritten.
    session.stage = Stage::kPayload;
    notify_("download started: " + DescribeHeader(session.header));
    PayloadExtent extent = PayloadExtentOf(session.header, DownloadLink::kUsb);
    // With a fixed size of zero no payload transfer need follow, so nothing later would end the
    // download.
    if (extent.fixed && extent.bytes == 0 && transfer.size() <= kUsbHeaderTransfer) {
        Finish(session, "");
        return;
    }
    if (transfer.size() > headerBytes)
        OnPayload(session, transfer.subspan(headerBytes));
}

void UsbDevice::OnPayload(Session& session, std::span<const std::uint8_t> transfer) {
    PayloadExtent extent = PayloadExtentOf(session.header, DownloadLink::kUsb);
    std::span<const std::uint8_t> take = transfer;
    bool detachNow = false;
    // The transfer is cut at the detach mark. With a mark of 150 and 128 bytes already counted,
    // another 128 would reach 256, so only 22 are taken. The subtraction cannot wrap, because the
    // download ends as soon as the mark is reached.
    if (options_.detachAfter && session.payloadTotal + take.size() >= *options_.detachAfter) {
        take = take.first(*options_.detachAfter - session.payloadTotal);
        detachNow = true;
    }
    std::uint64_t keepLimit = extent.fixed ? extent.bytes : extent.limit + kOverrunKept;
    // Kept and counted bytes differ on an overrun. For a fixed size of 128 and two transfers of
    // 100, the image gets 100 and then 28 while the total becomes 200. The comparison keeps the
    // unsigned subtraction from wrapping once the limit is reached.
    std::uint64_t keep = session.payloadKept < keepLimit
                             ? std::min<std::uint64_t>(take.size(), keepLimit - session.payloadKept)
                             : 0;
    session.image.Append(take.first(static_cast<std::size_t>(keep)));
    session.payloadKept += keep;
    session.payloadTotal += take.size();
    session.lastTransfer = transfer.size();

    // The detach is tested before completion, so a mark equal to the payload size still gives an
    // interrupted download.
    if (detachNow) {
        Finish(session, "device detached after " + std::to_string(session.payloadTotal) +
                            " payload bytes (--detach-after)");
        notify_("detaching after " + std::to_string(session.payloadTotal) + " payload bytes");
        transport_.RequestDetach();
        return;
    }
    if (extent.fixed && session.payloadTotal >= extent.bytes)
        Finish(session, "");
}

void UsbDevice::Finish(Session& session, const std::string& interruption) {
    // The check gets the full count, not the kept one, so bytes that were left out of the image
    // still fail the download.
    std::vector<std::string> problems =
        CheckDownload(session.header, DownloadLink::kUsb, session.payloadTotal);
    std::string verdict;
    if (!interruption.empty())
        verdict = "interrupted: " + interruption;
    else if (!problems.empty())
        verdict = "failed: " + JoinProblems(problems);
    else
        verdict = "ok";
    std::string details =
        "model=" + std::to_string(options_.model) + " " + DescribeHeader(session.header) +
        " payload=" + std::to_string(session.payloadTotal) + " verdict=" + verdict;
    Expected<std::string> file = flash_.Finish(session.image, "usb", details);
    // Counts each download that ended, whatever its verdict and even if the record could not be
    // written.
    ++downloads_;
    if (file)
        notify_("download recorded as " + *file + ": " + verdict);
    else
        notify_("download could not be recorded: " + file.error().message);
    session.stage = Stage::kDone;
    session.header.clear();
    session.payloadKept = 0;
    session.payloadTotal = 0;
    session.lastTransfer = 0;
}

void UsbDevice::StartMonitor(int connection) {
    readPipes_[connection].monitor = true;
    notify_("monitor started");
    SendLine(connection, "edog-sim model " + std::to_string(options_.model) + " ready\r\n");
}

bool UsbDevice::MonitorActive() const {
    return std::any_of(readPipes_.begin(), readPipes_.end(),
                       [](const auto& entry) { return entry.second.monitor; });
}

bool UsbDevice::OnMonitorTick() {
    // One counter serves all monitor pipes, so they get the same line. It rises before use: the
    // first line reads "status 1".
    ++monitorTicks_;
    std::string line = "status " + std::to_string(monitorTicks_) + ": downloads " +
                       std::to_string(downloads_) + "\r\n";
    for (const auto& [connection, pipe] : readPipes_) {
        if (pipe.monitor)
            SendLine(connection, line);
    }
    return MonitorActive();
}

void UsbDevice::SendLine(int connection, const std::string& text) {
    // One line is one transfer of at most a handshake frame, 64 bytes. A longer text loses its
    // tail, including the line end.
    transport_.SendToHost(connection,
                          std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                    std::min<std::size_t>(text.size(), kHandshakeFrameSize)));
}

}  // namespace tarvo::sim
