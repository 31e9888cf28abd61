// The pumps between a caller's descriptor and a bulk endpoint, driven
// through a scripted endpoint: message boundaries, the end of a pipe, and a
// device that stalls or goes away.
#include "usblink/usb_pipe_pump.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "platform/unique_fd.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto kBound = std::chrono::seconds(15);

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// A bulk endpoint whose answers the test gives. OUT: every transfer is
// recorded and answered by the next scripted result (done when there is
// none). IN: a queued transfer is handed out at once; with nothing queued the
// call waits out its time and times out, as a device with nothing to say.
class ScriptedEndpoint : public BulkEndpoint {
  public:
    struct Answer {
        TransferResult result = TransferResult::kDone;
        Bytes data;  // IN: what the device sends
    };

    void Queue(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        changed_.notify_all();
    }

    std::vector<Bytes> Transfers() const {
        std::lock_guard lock(mutex_);
        return transfers_;
    }

    TransferOutcome Transfer(std::uint8_t* data, std::size_t length, unsigned timeoutMs) override {
        std::unique_lock lock(mutex_);
        transfers_.emplace_back(data, data + length);
        if (answers_.empty() && in_) {
            changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !answers_.empty(); });
        }
        if (answers_.empty())
            return {in_ ? TransferResult::kTimedOut : TransferResult::kDone, in_ ? 0 : length};
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        if (!in_)
            return {answer.result, answer.result == TransferResult::kDone ? length : 0};
        std::size_t n = std::min(answer.data.size(), length);
        std::copy_n(answer.data.begin(), n, data);
        return {answer.result, n};
    }

    explicit ScriptedEndpoint(bool in) : in_(in) {}

  private:
    const bool in_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Answer> answers_;
    std::vector<Bytes> transfers_;
};

// A pipe as the library makes it: the caller's end here, the pump running on
// its own thread at the other end.
struct PumpedPipe {
    PumpedPipe(bool in, ScriptedEndpoint& endpoint) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        caller.reset(ends[0]);
        library.reset(ends[1]);
        if (!in && !PrepareCallerEnd(caller.get()))
            throw std::runtime_error("PrepareCallerEnd");
        end = std::async(std::launch::async, [this, in, &endpoint] {
            return in ? RunInPump(library.get(), endpoint) : RunOutPump(library.get(), endpoint);
        });
    }
    ~PumpedPipe() {
        caller.reset();
        if (end.valid())
            end.wait();
    }
    // How the pump ended, waited for a bounded time.
    std::optional<PumpEnd> End() {
        if (end.wait_for(kBound) != std::future_status::ready)
            return std::nullopt;
        return end.get();
    }

    UniqueFd caller;
    UniqueFd library;
    std::future<PumpEnd> end;
};

ssize_t Send(int fd, const Bytes& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// One message, waited for a bounded time; nullopt at the end of the file.
std::optional<Bytes> Receive(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 15000) != 1)
        return Bytes{'t', 'i', 'm', 'e', 'o', 'u', 't'};
    Bytes buffer(256);
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

TEST(UsbOutPump, EveryWriteIsOneTransferAndAllGoOutBeforeThePipeEnds) {
    ScriptedEndpoint endpoint(false);
    PumpedPipe pipe(false, endpoint);
    // A handshake frame, the header, payload pieces as the session writes
    // them, and a zero-length write that moves nothing.
    const std::vector<Bytes> writes = {Pattern(64, 1),
                                       Pattern(20, 2),
                                       Pattern(2048, 3),
                                       Pattern(2048, 4),
                                       Bytes{},
                                       Pattern(4, 5),
                                       Pattern(kLargestOutWrite, 6)};
    for (const Bytes& write : writes)
        ASSERT_EQ(Send(pipe.caller.get(), write), static_cast<ssize_t>(write.size()));
    pipe.caller.reset();
    EXPECT_EQ(pipe.End(), PumpEnd::kCallerClosed);

    std::vector<Bytes> expected;
    for (const Bytes& write : writes)
        if (!write.empty())
            expected.push_back(write);
    EXPECT_EQ(endpoint.Transfers(), expected);
}

TEST(UsbOutPump, DeviceThatStallsOrGoesEndsThePipeAndLaterWritesFail) {
    struct Case {
        TransferResult result;
        PumpEnd end;
    };
    const Case cases[] = {
        {TransferResult::kTimedOut, PumpEnd::kDeviceFailed},
        {TransferResult::kFailed, PumpEnd::kDeviceFailed},
        {TransferResult::kGone, PumpEnd::kDeviceGone},
    };
    for (const auto& c : cases) {
        ScriptedEndpoint endpoint(false);
        endpoint.Queue({TransferResult::kDone, {}});
        endpoint.Queue({c.result, {}});
        PumpedPipe pipe(false, endpoint);
        ASSERT_EQ(Send(pipe.caller.get(), Pattern(64, 1)), 64);
        ASSERT_EQ(Send(pipe.caller.get(), Pattern(2048, 2)), 2048);
        EXPECT_EQ(pipe.End(), c.end);
        pipe.library.reset();  // as the library closes its end
        EXPECT_EQ(Send(pipe.caller.get(), Pattern(2048, 3)), -1);
        EXPECT_EQ(errno, EPIPE);
        EXPECT_EQ(endpoint.Transfers().size(), 2u);
    }
}

TEST(UsbOutPump, WriteLargerThanAPipeTakesIsRefused) {
    ScriptedEndpoint endpoint(false);
    PumpedPipe pipe(false, endpoint);
    EXPECT_EQ(Send(pipe.caller.get(), Pattern(16 * kLargestOutWrite, 1)), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    pipe.caller.reset();
    EXPECT_EQ(pipe.End(), PumpEnd::kCallerClosed);
    EXPECT_TRUE(endpoint.Transfers().empty());
}

TEST(UsbInPump, EveryTransferIsOneMessage) {
    ScriptedEndpoint endpoint(true);
    PumpedPipe pipe(true, endpoint);
    const Bytes reply = Pattern(64, 9);
    const Bytes text = {'o', 'k', '\n'};
    endpoint.Queue({TransferResult::kDone, reply});
    endpoint.Queue({TransferResult::kDone, {}});  // zero-length: nothing to read
    endpoint.Queue({TransferResult::kTimedOut, text});
    EXPECT_EQ(Receive(pipe.caller.get()), reply);
    EXPECT_EQ(Receive(pipe.caller.get()), text);
    // A read that waits through slices with nothing sent still gets the next.
    endpoint.Queue({TransferResult::kDone, Pattern(10, 4)});
    EXPECT_EQ(Receive(pipe.caller.get()), Pattern(10, 4));
    pipe.caller.reset();
    EXPECT_EQ(pipe.End(), PumpEnd::kCallerClosed);
}

TEST(UsbInPump, DeviceThatGoesOrFailsEndsTheCallersReads) {
    for (TransferResult result : {TransferResult::kGone, TransferResult::kFailed}) {
        ScriptedEndpoint endpoint(true);
        PumpedPipe pipe(true, endpoint);
        endpoint.Queue({TransferResult::kDone, Pattern(64, 1)});
        endpoint.Queue({result, {}});
        EXPECT_EQ(pipe.End(),
                  result == TransferResult::kGone ? PumpEnd::kDeviceGone : PumpEnd::kDeviceFailed);
        pipe.library.reset();
        // What came before is still read, then the end of the file.
        EXPECT_EQ(Receive(pipe.caller.get()), Pattern(64, 1));
        EXPECT_EQ(Receive(pipe.caller.get()), std::nullopt);
    }
}

TEST(UsbInPump, CallerThatClosesEndsAPumpThatWaitsForTheDevice) {
    ScriptedEndpoint endpoint(true);
    PumpedPipe pipe(true, endpoint);
    // The caller even writes on the read pipe; that is dropped.
    ASSERT_EQ(Send(pipe.caller.get(), Bytes{'@'}), 1);
    pipe.caller.reset();
    EXPECT_EQ(pipe.End(), PumpEnd::kCallerClosed);
}

}  // namespace
}  // namespace tarvo
