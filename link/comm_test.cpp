// CComm on a pseudo-terminal made by the test: the test holds the master
// side and plays the device.
#include "link/comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <ostream>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace tarvo {
namespace {

// Owns the master end of a pseudo-terminal; device() names the other end, which CComm opens like a
// serial port.
class Pty {
  public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The other end cannot be opened until grantpt and unlockpt have succeeded on the master.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal name");
        device_ = name;
    }
    ~Pty() { Hangup(); }

    const std::string& device() const { return device_; }
    void Send(std::string_view bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the port sent, waiting up to timeoutMs for count bytes.
    std::string Receive(std::size_t count, int timeoutMs = 2000) const {
        std::string got;
        // One deadline covers all the reads, so bytes that trickle in do not extend the wait.
        const std::uint64_t end = TickCountMs() + static_cast<std::uint64_t>(timeoutMs);
        while (got.size() < count && TickCountMs() < end) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(end - TickCountMs())) <= 0)
                break;
            char buffer[256];
            // Asks for no more than is still missing, so surplus bytes stay queued for the next
            // call.
            ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    void Hangup() {
        if (master_ >= 0)
            ::close(master_);
        // Marks the descriptor as closed, so the destructor does not close the same number again
        // after a test has called Hangup.
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string device_;
};

// Collects the deliveries of the watcher.
class Deliveries {
  public:
    CComm::TextSink Sink() {
        // Runs on the watcher thread and holds this object's address, so the object must outlive
        // the watcher. It returns without waiting for the test thread, so Close needs no
        // whileWaiting here.
        return [this](const char* text, int length) {
            std::lock_guard lock(mutex_);
            // The length counts the terminator, so a stored string ends in a zero character and is
            // one longer than its text.
            texts_.emplace_back(text, static_cast<std::size_t>(length));
            changed_.notify_all();
            return 0;
        };
    }
    // Waits (bounded) until count deliveries arrived and returns them all.
    std::vector<std::string> Await(std::size_t count, int timeoutMs = 2000) {
        std::unique_lock lock(mutex_);
        // On a timeout the texts so far are returned, possibly fewer than asked for, so the tests
        // check the size before they index.
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return texts_.size() >= count; });
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

class CommTest : public ::testing::Test {
  protected:
    void Connect() {
        // The port number plays no part here, because the device path set next takes precedence in
        // Open.
        comm_.SetPortParams(1, 115200, 8, kOneStopBit, kNoParity);
        comm_.SetDevicePath(pty_.device());
        comm_.SetTextSink(deliveries_.Sink());
        ASSERT_TRUE(comm_.Open()) << comm_.lastError();
    }

    Pty pty_;
    Deliveries deliveries_;
    // Declared last so that it is destroyed first: its destructor joins the watcher while the
    // sink's target and the terminal still exist.
    CComm comm_;
};

struct LineFeedCase {
    const char* name;
    const char* received;
    const char* delivered;  // with its terminator
    // Given explicitly because the expected text contains a zero character, at which a plain C
    // string would end.
    std::size_t length;
};

// Names the case in test output.
void PrintTo(const LineFeedCase& c, std::ostream* os) {
    *os << c.name;
}

class CommLineFeeds : public CommTest, public ::testing::WithParamInterface<LineFeedCase> {};

TEST_P(CommLineFeeds, EachLineFeedIsDeliveredAsCarriageReturnAndLineFeed) {
    Connect();
    pty_.Send(GetParam().received);
    auto texts = deliveries_.Await(1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string(GetParam().delivered, GetParam().length));
}

// "AB\nC" has 4 bytes and gains a carriage return and the terminator, which makes 6. In "x\r\n"
// the line feed gets its own carriage return although one precedes it, so the delivery has two,
// and 5 characters in all.
INSTANTIATE_TEST_SUITE_P(Texts, CommLineFeeds,
                         ::testing::Values(LineFeedCase{"LineFeed", "AB\nC", "AB\r\nC\0", 6},
                                           LineFeedCase{"CarriageReturnLineFeed", "x\r\n",
                                                        "x\r\r\n\0", 5},
                                           LineFeedCase{"NoLineFeed", "plain", "plain\0", 6}));

TEST_F(CommTest, ReadOfEightyLineFeedsFitsTheTextField) {
    Connect();
    // With the watcher paused the bytes pile up, so that its first read after the resume finds all
    // 80. A running watcher could take them in smaller pieces.
    ASSERT_TRUE(comm_.PauseWatcher());
    pty_.Send(std::string(80, '\n'));
    comm_.WaitForInput(2000);
    // WaitForInput may return at the first bytes; the short sleep lets the rest arrive.
    SleepMs(50);
    comm_.ResumeWatcher();
    auto texts = deliveries_.Await(1);
    ASSERT_EQ(texts.size(), 1u);
    std::string expected;
    for (int i = 0; i < 80; ++i)
        expected += "\r\n";
    expected.push_back('\0');
    EXPECT_EQ(texts[0], expected);
    // The fullest delivery possible: 80 line feeds become 160 characters, and the terminator makes
    // 161.
    EXPECT_EQ(static_cast<int>(texts[0].size()), kCommTextSize);
}

TEST_F(CommTest, TwoHundredQueuedBytesAreReadAsEightyEightyAndForty) {
    Connect();
    ASSERT_TRUE(comm_.PauseWatcher());
    pty_.Send(std::string(200, 'z'));
    comm_.WaitForInput(2000);
    SleepMs(50);
    comm_.ResumeWatcher();
    auto texts = deliveries_.Await(3);
    ASSERT_EQ(texts.size(), 3u);
    // The terminator adds one to each read, so 80, 80 and 40 bytes arrive as 81, 81 and 41.
    EXPECT_EQ(texts[0].size(), 81u);
    EXPECT_EQ(texts[1].size(), 81u);
    EXPECT_EQ(texts[2].size(), 41u);
}

TEST_F(CommTest, PausedWatcherLeavesTheBytesToReadAndWriteAndDeliversAgainAfterResume) {
    Connect();
    ASSERT_TRUE(comm_.PauseWatcher());
    std::uint8_t nothing[4];
    // An open port with nothing queued gives 0, which the caller can tell from the -1 of a
    // failure.
    EXPECT_EQ(comm_.Read(nothing, 4), 0);  // nothing waits: no read
    pty_.Send("C");
    comm_.WaitForInput(2000);
    std::uint8_t byte = 0;
    EXPECT_EQ(comm_.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 'C');
    const std::uint8_t command[] = {'u', 'p'};
    EXPECT_TRUE(comm_.Write(command, 2));
    EXPECT_EQ(pty_.Receive(2), "up");
    comm_.ResumeWatcher();
    pty_.Send("after");
    auto texts = deliveries_.Await(1);
    ASSERT_EQ(texts.size(), 1u);
    // The 'C' must be missing here, because the direct read above already took it from the line.
    EXPECT_EQ(texts[0], std::string("after\0", 6));
}

TEST_F(CommTest, CloseWhileTheWatcherWaitsEndsItWithoutADelivery) {
    Connect();
    EXPECT_TRUE(comm_.connected());
    EXPECT_TRUE(comm_.Close());
    EXPECT_FALSE(comm_.connected());
    // Nothing is expected, so this waits out its 100 ms to give a stray delivery time to appear.
    EXPECT_TRUE(deliveries_.Await(1, 100).empty());
    std::uint8_t byte;
    EXPECT_EQ(comm_.Read(&byte, 1), -1);
    EXPECT_FALSE(comm_.Write(&byte, 1));
}

TEST_F(CommTest, PortCanBeOpenedAgainAfterClose) {
    Connect();
    comm_.Close();
    // Close keeps the port settings, device path and sink, so Open works without setting them
    // again. It also joined the watcher, without which Open would refuse.
    ASSERT_TRUE(comm_.Open()) << comm_.lastError();
    pty_.Send("again");
    EXPECT_EQ(deliveries_.Await(1).size(), 1u);
}

TEST_F(CommTest, SecondOpenOfAnOpenPortFails) {
    Connect();
    EXPECT_FALSE(comm_.Open());
    EXPECT_NE(comm_.lastError().find("already open"), std::string::npos);
    // The refused call must leave the existing connection as it was.
    EXPECT_TRUE(comm_.connected());
}

TEST_F(CommTest, HangUpEndsTheWatcherAndReadsReportTheLoss) {
    Connect();
    pty_.Hangup();
    // The watcher notices and ends; a pause then has nothing to wait for.
    EXPECT_TRUE(comm_.PauseWatcher(2000));
    std::uint8_t byte;
    // The hang-up does not empty handle_, so this read still reaches the device and fails there,
    // not at the check for a closed port.
    EXPECT_EQ(comm_.Read(&byte, 1), -1);
    EXPECT_NE(comm_.lastError().find("gone"), std::string::npos) << comm_.lastError();
    EXPECT_TRUE(comm_.Close());
}

struct OpenFailureCase {
    const char* name;
    // The word "pty" stands for the device of the test's own terminal, whose name is not known
    // when the table is built.
    std::string path;  // empty: by port number
    std::uint32_t baud;
    const char* message;  // part of lastError()
};

// Names the case in test output.
void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CommOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(CommOpenFailure, OpenFailsWithAReasonAndStaysClosed) {
    Pty pty;
    const OpenFailureCase& c = GetParam();
    CComm comm;
    ::setenv("TARVO_SERIAL_PORTS", "", 1);
    // The number 250 matters only to the case without a path; the others set one, and Open then
    // skips the lookup by number.
    comm.SetPortParams(250, c.baud, 8, kOneStopBit, kNoParity);
    if (!c.path.empty())
        comm.SetDevicePath(c.path == "pty" ? pty.device() : c.path);
    EXPECT_FALSE(comm.Open());
    EXPECT_FALSE(comm.connected());
    // Looks for a part of the message only, so the wording around it may change.
    EXPECT_NE(comm.lastError().find(c.message), std::string::npos) << comm.lastError();
}

// The unknown port number fails in CComm::Open before a device is touched, and the other three
// cases fail in SerialDevice::Open. Both ways must leave a reason in lastError().
INSTANTIATE_TEST_SUITE_P(
    Ports, CommOpenFailure,
    ::testing::Values(OpenFailureCase{"NoSuchDevice", "/nonexistent/ttyX", 115200,
                                      "/nonexistent/ttyX"},
                      OpenFailureCase{"NotATerminal", "/dev/null", 115200, "not a terminal"},
                      OpenFailureCase{"UnknownPortNumber", "", 115200, "COM250"},
                      OpenFailureCase{"OddBaudRate", "pty", 12345, "12345 baud"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo
