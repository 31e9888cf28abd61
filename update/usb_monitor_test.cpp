/*
 * Exercises the request and the read loop against a fake link, with the test holding the far end
 * of each pipe. MonitorRun runs the loop on its own thread, gathers the delivered texts under a
 * mutex and exposes the flags that steer it. The monitor opens its pipe on that thread, so a test
 * that needs the far end first waits until PipePeer returns a descriptor.
 */
#include "update/usb_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_usb_link.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeUsbLink;
using testing::PeerClosed;

TEST(UsbMonitor, RequestWritesOneAtSignAndClosesThePipe) {
    FakeUsbLink link;
    ASSERT_TRUE(RequestUsbText(link));
    int peer = link.PipePeer(kUsbWritePipe);
    char buffer[8];
    ASSERT_EQ(::read(peer, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], '@');
    EXPECT_TRUE(PeerClosed(peer));
}

TEST(UsbMonitor, RequestFailsWhenThePipeCannotBeOpened) {
    FakeUsbLink link;
    link.FailPipe(kUsbWritePipe);
    EXPECT_FALSE(RequestUsbText(link));
}

// Runs the monitor on its own thread and collects what it delivers.
class MonitorRun {
  public:
    explicit MonitorRun(FakeUsbLink& link) : link_(link) {
        // Must be set before the thread starts: the monitor loop returns as soon as it sees
        // present false.
        present_ = true;
        thread_ = std::thread([this] {
            RunUsbMonitor(
                link_, present_, stop_,
                [this](std::string text) {
                    // Delivery happens on the monitor thread while the test thread may be copying
                    // the list in Texts().
                    std::lock_guard lock(mutex_);
                    texts_.push_back(std::move(text));
                },
                10ms);
            // Set only after RunUsbMonitor has returned, so a test that sees it true can also
            // expect the pipe to be closed.
            done_ = true;
        });
    }
    ~MonitorRun() {
        // Ends the loop even if present_ still holds. The join has to finish before the members
        // are destroyed, because the thread uses the mutex, the list and the flags.
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // Polls cond for up to 3 s.
    template <typename Cond>
    bool Wait(Cond cond) {
        for (int i = 0; i < 300 && !cond(); ++i)
            std::this_thread::sleep_for(10ms);
        // Asks once more after the loop, so cond also runs again after it has succeeded and must
        // be repeatable.
        return cond();
    }
    std::atomic<bool> present_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};

  private:
    FakeUsbLink& link_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread thread_;
};

TEST(UsbMonitor, DeliversReadsOfAtMost64BytesInOrder) {
    FakeUsbLink link;
    MonitorRun run(link);
    ASSERT_TRUE(run.Wait([&] { return link.PipePeer(kUsbReadPipe) >= 0; }));
    std::string sent(100, 'x');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    // 100 bytes exceed the 64-byte read limit, so at least two deliveries are needed. The letters
    // repeat every 26 bytes, so a second piece starting at byte 64 begins with 'm' and swapped
    // pieces would show.
    ASSERT_EQ(::write(link.PipePeer(kUsbReadPipe), sent.data(), sent.size()), 100);
    std::string joined;
    ASSERT_TRUE(run.Wait([&] {
        // Rebuilt from nothing on each poll, since Texts() returns the whole list every time.
        joined.clear();
        for (const std::string& text : run.Texts())
            joined += text;
        return joined.size() >= sent.size();
    }));
    EXPECT_EQ(joined, sent);
    for (const std::string& text : run.Texts())
        EXPECT_LE(text.size(), kUsbMonitorReadSize);
}

TEST(UsbMonitor, TextEndsAtTheFirstZeroByte) {
    FakeUsbLink link;
    MonitorRun run(link);
    ASSERT_TRUE(run.Wait([&] { return link.PipePeer(kUsbReadPipe) >= 0; }));
    const char sent[] = {'o', 'k', '\0', 'z', 'z'};
    ASSERT_EQ(::write(link.PipePeer(kUsbReadPipe), sent, sizeof sent), 5);
    ASSERT_TRUE(run.Wait([&] { return !run.Texts().empty(); }));
    EXPECT_EQ(run.Texts()[0], "ok");
}

TEST(UsbMonitor, EndsAndClosesThePipeWhenTheDeviceIsGone) {
    FakeUsbLink link;
    MonitorRun run(link);
    ASSERT_TRUE(run.Wait([&] { return link.PipePeer(kUsbReadPipe) >= 0; }));
    run.present_ = false;
    ASSERT_TRUE(run.Wait([&] { return run.done_.load(); }));
    EXPECT_TRUE(PeerClosed(link.PipePeer(kUsbReadPipe)));
}

TEST(UsbMonitor, KeepsWaitingWithoutAPipeUntilTheDeviceIsGone) {
    FakeUsbLink link;
    link.FailPipe(kUsbReadPipe);
    MonitorRun run(link);
    // Spans several 10 ms retry delays, enough for a monitor that gave up without a pipe to have
    // set done_.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(run.done_);
    run.present_ = false;
    EXPECT_TRUE(run.Wait([&] { return run.done_.load(); }));
    EXPECT_TRUE(run.Texts().empty());
}

TEST(UsbMonitor, FarEndClosedIsRetriedWithoutDeliveringAnything) {
    FakeUsbLink link;
    MonitorRun run(link);
    ASSERT_TRUE(run.Wait([&] { return link.PipePeer(kUsbReadPipe) >= 0; }));
    ::shutdown(link.PipePeer(kUsbReadPipe), SHUT_WR);
    // After the shutdown reads return 0 bytes, which the monitor treats like a failed read: it
    // sleeps and tries again, delivering no empty text.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(run.done_);
    EXPECT_TRUE(run.Texts().empty());
}

}  // namespace
}  // namespace tarvo
