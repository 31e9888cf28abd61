/*
 * Sends a download image to a USB device in two steps, Initialise and then Send. Initialise opens
 * the pipes, runs the challenge handshake, checks the image file and leaves it positioned at its
 * payload. Send writes the start of the header, then the payload chunk by chunk from a read-ahead
 * buffer, and reports to the observer on the way. The steps share the write pipe, the open image
 * and the header bytes; Send closes the pipe and the image at its end, so each transfer needs its
 * own Initialise that returned kReady.
 */
#include "link/usb_download_session.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "formats/download_header.h"
#include "formats/download_image_check.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace tarvo {

namespace {

void OsRandom(std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::getrandom(bytes + done, count - done, 0);
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

// How often a stalled write looks at the stop request.
constexpr unsigned kStopCheckMs = 50;

// Errors after which the pipe can never take data again: no point retrying.
bool IsPermanentWriteError(int error) {
    return error == EPIPE || error == ECONNRESET || error == EBADF || error == ENOTCONN;
}

// The file's name without its folder, as the user knows it.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Format(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

// Gives a rough percentage without multiplying sent by 100, which could overflow 32 bits. The
// divisor is rounded down, so the result can pass 100: 1050 of 1050 bytes gives divisor 10 and
// value 105, which is why Send caps it. Below 200 bytes the divisor is 1 and the value is the byte
// count itself.
std::uint32_t UsbProgressValue(std::uint32_t sent, std::uint32_t payloadLength) {
    const std::uint32_t divisor = std::max<std::uint32_t>(1, payloadLength / 100);
    return sent / divisor;
}

// Divides before multiplying, so the result is rounded down twice: 1048576 bytes in 1000 ms give
// 1048 per millisecond and then 1023 KB/s. A time of 0 ms counts as 1 to keep the division
// defined.
std::uint32_t UsbSpeedKb(std::uint32_t bytes, std::uint32_t elapsedMs) {
    if (elapsedMs == 0)
        elapsedMs = 1;
    return (bytes / elapsedMs) * 1000 / 1024;
}

// An image shorter than the header, or a port byte other than 1 or 2, gives an empty line, which
// Send takes as nothing to report.
std::string UsbPacketLine(std::span<const std::uint8_t> image) {
    if (image.size() < kDownloadHeaderSize)
        return {};
    const DownloadHeader header = DecodeDownloadHeader(image.first<kDownloadHeaderSize>());
    // The line goes by the header's port byte, as the device's tools expect.
    if (header.port == 1)
        return Format("Serial Flash, Packet num: %" PRIu32 ", Tx size: %d", header.packet_count,
                      int{kUsbPayloadChunk});
    if (header.port == 2)
        return Format("NAND Flash, Packet num: %" PRIu32 ", Tx size: %d", header.packet_count,
                      int{kUsbPayloadChunk});
    return {};
}

std::string UsbSummaryText(std::uint32_t elapsedMs, std::uint32_t payloadLength) {
    return Format("%" PRIu32 "ms, %" PRIu32 "KB/s", elapsedMs,
                  UsbSpeedKb(payloadLength, elapsedMs));
}

// An empty random falls back to the kernel's generator, so RunHandshake can call random_ without
// testing it.
UsbDownloadSession::UsbDownloadSession(UsbLink& link, RandomFn random)
    : link_(link), random_(random ? std::move(random) : RandomFn(OsRandom)) {}

void UsbDownloadSession::SetTimeouts(unsigned replyMs, unsigned writeStallMs) {
    replyTimeoutMs_ = replyMs;
    writeStallMs_ = writeStallMs;
}

// The handshake comes before the image is opened, so a refusal by the device is reported even when
// the file is bad too. The write pipe stays open for Send only on kReady; the failure paths close
// it and leave the reason in detail_.
UsbInitResult UsbDownloadSession::Initialise(const std::string& imagePath,
                                             const UsbSessionKeys& keys) {
    // Cleared here rather than when Send starts, so that a stop requested
    // between the two is not lost.
    stop_.store(false);
    writePipe_.reset(link_.OpenFile(kUsbWritePipe));
    if (!writePipe_.valid()) {
        detail_ =
            OpenFailureDetail(errno, "the device's write pipe cannot be opened: is it attached?");
        return UsbInitResult::kNoDevice;
    }
    UniqueFd readPipe(link_.OpenFile(kUsbReadPipe));
    if (!readPipe.valid())
        detail_ =
            OpenFailureDetail(errno, "the device's read pipe cannot be opened: is it attached?");
    if (!readPipe.valid() || !RunHandshake(readPipe.get(), keys)) {
        writePipe_.reset();
        return UsbInitResult::kRefused;
    }
    readPipe.reset();
    handshakePassed_ = true;

    if (auto opened = OpenImage(imagePath); !opened) {
        detail_ = opened.error().message;
        writePipe_.reset();
        return UsbInitResult::kImageUnreadable;
    }
    // A pipe that is a socket gets a send time-out, so a write can wait for
    // the device itself and still look at the stop request now and then.
    const timeval slice{0, static_cast<suseconds_t>(kStopCheckMs * 1000)};
    // The call fails on a descriptor that is not a socket; timedWrites_ is then false and writes
    // wait with poll instead.
    timedWrites_ =
        ::setsockopt(writePipe_.get(), SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice) == 0;
    sent_ = 0;
    return UsbInitResult::kReady;
}

std::string UsbDownloadSession::OpenFailureDetail(int savedErrno, const char* fallback) {
    // The link says why it refused (no permission, busy, several devices)
    // when it knows.
    Status why = link_.DescribeOpenFailure(savedErrno);
    return why ? fallback : why.error().message;
}

// image_, imageName_ and payloadLength_ are set only after every check has passed; headerBytes_ is
// overwritten earlier, since the checks need it.
Status UsbDownloadSession::OpenImage(const std::string& imagePath) {
    auto image = OpenForReading(imagePath);
    if (!image)
        return image.error();
    auto size = FileSizeOf(image->get(), imagePath);
    if (!size)
        return size.error();
    // Also keeps the later subtractions of kHeaderBlockSize from going below zero.
    if (*size < kHeaderBlockSize)
        return Error{imagePath + " is not a download image (" + std::to_string(*size) +
                     " bytes; an image has a 1024-byte header block)"};
    auto got = ReadFully(image->get(), headerBytes_, imagePath);
    if (!got)
        return got.error();
    if (*got < headerBytes_.size())
        return Error{imagePath + " ended early while its header was read"};
    const DownloadHeader header =
        DecodeDownloadHeader(std::span(headerBytes_).first<kDownloadHeaderSize>());
    if (auto st = CheckDownloadImage(header, DownloadLink::kUsb, *size, BaseName(imagePath)); !st)
        return st;
    // Must come before the cast to 32 bits, which would cut the length silently: exactly 4 GiB of
    // payload would become 0.
    if (*size - kHeaderBlockSize > std::numeric_limits<std::uint32_t>::max())
        return Error{imagePath + " holds more than 4 GiB of payload, more than a USB download " +
                     "can count"};
    // ReadAhead reads on from the current offset, so it has to stand at the first payload byte,
    // 1024.
    if (::lseek(image->get(), kHeaderBlockSize, SEEK_SET) < 0)
        return Error{imagePath + ": " + ErrnoText(errno)};
    image_ = std::move(*image);
    imageName_ = BaseName(imagePath);
    payloadLength_ = static_cast<std::uint32_t>(*size - kHeaderBlockSize);
    return {};
}

// Fills the start of readAhead_ with exactly count bytes, which must not exceed its size. A short
// read is a failure too, since the payload length was fixed when the image was opened; detail_
// tells it apart from a read error.
bool UsbDownloadSession::ReadAhead(std::uint32_t sent, std::size_t count) {
    auto got = ReadFully(image_.get(), std::span(readAhead_.data(), count), imageName_);
    if (got && *got == count)
        return true;
    const std::string where = " after " + std::to_string(sent) + " of " +
                              std::to_string(payloadLength_) + " payload bytes";
    detail_ = got ? imageName_ + " ended" + where + ": it was changed while it was sent"
                  : "reading " + imageName_ + " failed" + where + ": " + got.error().message;
    return false;
}

// Only a reply that matches the model's key gets an answer, which is derived from the same
// challenge. Each step must move a whole frame; the first that fails sets detail_ and ends the
// handshake.
bool UsbDownloadSession::RunHandshake(int readPipe, const UsbSessionKeys& keys) {
    HandshakeFrame random{};
    random_(random.data(), random.size());
    const HandshakeFrame challenge = MakeChallenge(random);
    if (::write(writePipe_.get(), challenge.data(), challenge.size()) !=
        static_cast<ssize_t>(challenge.size())) {
        detail_ = "the device did not take the challenge";
        return false;
    }
    pollfd waiting{readPipe, POLLIN, 0};
    int ready;
    // A signal ends poll early without a reply, so the wait starts again with the full time-out.
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(replyTimeoutMs_));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        detail_ = "the device did not answer the challenge within " +
                  std::to_string(replyTimeoutMs_ / 1000) + " s";
        return false;
    }
    HandshakeFrame reply{};
    if (::read(readPipe, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
        detail_ = "the device's reply was incomplete";
        return false;
    }
    if (!ReplyMatchesKey(DecodeReply(challenge, reply, keys.mixTable), keys.modelKey)) {
        detail_ = "the device's reply does not match the selected model's key";
        return false;
    }
    const HandshakeFrame answer = MakeAnswer(challenge, keys.answerValue, keys.mixTable);
    if (::write(writePipe_.get(), answer.data(), answer.size()) !=
        static_cast<ssize_t>(answer.size())) {
        detail_ = "the device did not take the answer";
        return false;
    }
    return true;
}

// Sends one piece of size bytes in at most kUsbWriteAttempts tries, with pauseMs after a failed
// one. A socket with a send time-out goes to the other method; here poll does the waiting.
bool UsbDownloadSession::WriteWithRetries(const std::uint8_t* data, std::size_t size,
                                          unsigned pauseMs) {
    if (timedWrites_)
        return TimedWriteWithRetries(data, size, pauseMs);
    for (int attempt = 0; attempt < kUsbWriteAttempts; ++attempt) {
        // Waits in short slices, so that a stop request ends a stalled write.
        pollfd waiting{writePipe_.get(), POLLOUT, 0};
        int ready = 0;
        // With a stall limit of 120 ms the slices are 50, 50 and 20 ms; a slice cut short by a
        // signal still counts as waited in full.
        for (unsigned waited = 0; waited < writeStallMs_ && !stop_.load(); waited += kStopCheckMs) {
            waiting.revents = 0;
            ready = ::poll(&waiting, 1,
                           static_cast<int>(std::min(kStopCheckMs, writeStallMs_ - waited)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready != 0)
                break;
        }
        if (ready == 0)
            return false;  // the device stopped taking data, or the session was stopped
        if (ready > 0 && !(waiting.revents & (POLLERR | POLLHUP))) {
            ssize_t n = ::write(writePipe_.get(), data, size);
            if (n == static_cast<ssize_t>(size))
                return true;
            if (n < 0 && IsPermanentWriteError(errno))
                return false;
        } else if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return false;  // the device went away
        }
        SleepMs(pauseMs);
    }
    return false;
}

bool UsbDownloadSession::TimedWriteWithRetries(const std::uint8_t* data, std::size_t size,
                                               unsigned pauseMs) {
    // A write that finds the device busy waits in the kernel for at most
    // kStopCheckMs, which keeps a paced transfer to one call per piece.
    unsigned stalledMs = 0;
    // The count goes up only at the end of the loop, after a write that failed or fell short; busy
    // waits and signals use up no attempt.
    for (int attempt = 0; attempt < kUsbWriteAttempts;) {
        if (stop_.load())
            return false;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(writePipe_.get(), data, size, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size))
            return true;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each busy return stands for one 50 ms slice; with a limit of 200 ms the fourth one
            // ends the write.
            stalledMs += kStopCheckMs;
            if (stalledMs >= writeStallMs_)
                return false;  // the device stopped taking data
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && IsPermanentWriteError(errno))
            return false;
        ++attempt;
        SleepMs(pauseMs);
    }
    return false;
}

bool UsbDownloadSession::Send(UsbSessionObserver& observer) {
    if (const std::string line = UsbPacketLine(headerBytes_); !line.empty())
        observer.OnUsbStatus(kUsbStatusPacketLine, line);

    // The header travels as its first 20 bytes; the transfer goes on even
    // when the device never takes them, as the device's loader expects.
    WriteWithRetries(headerBytes_.data(), kUsbHeaderWriteSize, 5);

    const std::uint32_t totalKb = payloadLength_ >> 10;
    observer.OnUsbStatus(kUsbStatusSizes, Format("0K/%" PRIu32 "K", totalKb));
    const std::uint64_t start = TickCountMs();
    std::uint64_t lastSample = start;
    std::uint32_t lastCount = 0;
    std::uint32_t sent = 0;
    bool failed = false;
    // A payload smaller than the read-ahead gets a buffer of its own size; an empty one skips the
    // loop.
    readAhead_.resize(std::min<std::size_t>(kUsbReadAheadBytes, payloadLength_));
    std::size_t buffered = 0;  // bytes of readAhead_ still to send
    std::size_t at = 0;        // where they start
    while (sent < payloadLength_) {
        if (buffered == 0) {
            const std::size_t count =
                std::min<std::size_t>(readAhead_.size(), payloadLength_ - sent);
            if (!ReadAhead(sent, count)) {
                failed = true;
                break;
            }
            buffered = count;
            at = 0;
        }
        // Only the last chunk can be shorter than kUsbPayloadChunk. Nothing limits n to buffered,
        // so kUsbReadAheadBytes has to stay a whole multiple of the chunk, or a write would run
        // past the buffered bytes.
        const std::uint32_t n = std::min(kUsbPayloadChunk, payloadLength_ - sent);
        if (!WriteWithRetries(readAhead_.data() + at, n, 1)) {
            // A write cut short by a stop request leaves detail_ as it was, so the device is not
            // blamed for it.
            if (!stop_.load())
                detail_ = "the device took no more data";
            failed = true;
            break;
        }
        at += n;
        buffered -= n;
        sent += n;
        sent_.store(sent);
        observer.OnUsbProgress(
            std::min<std::uint32_t>(100, UsbProgressValue(sent, payloadLength_)));
        const std::uint64_t now = TickCountMs();
        if (now - lastSample >= 1000) {
            const auto elapsed = static_cast<std::uint32_t>(now - lastSample);
            observer.OnUsbStatus(kUsbStatusSpeed,
                                 Format("%" PRIu32 "KB", UsbSpeedKb(sent - lastCount, elapsed)));
            lastSample = now;
            lastCount = sent;
        }
        observer.OnUsbStatus(kUsbStatusSizes,
                             Format("%" PRIu32 "K/%" PRIu32 "K", sent >> 10, totalKb));
        if (stop_.load())
            break;
    }
    const auto elapsed = static_cast<std::uint32_t>(TickCountMs() - start);
    observer.OnUsbStatus(kUsbStatusPacketLine, UsbSummaryText(elapsed, payloadLength_));
    // A stop seen after a chunk leaves failed false, so the byte count decides: stopped halfway is
    // not complete, stopped after the last chunk still is.
    completed_.store(!failed && sent == payloadLength_);
    readAhead_.clear();
    readAhead_.shrink_to_fit();
    image_.reset();
    writePipe_.reset();
    return completed_.load();
}

}  // namespace tarvo
