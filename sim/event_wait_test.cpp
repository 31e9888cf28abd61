/*
 * Checks the timeout arithmetic with fixed times, then the wait itself on a real pipe. No test
 * sleeps: the times are passed in, and each wait either has a past due time or a descriptor that
 * is already readable.
 */
#include "sim/event_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace tarvo::sim {
namespace {

TEST(EventWait, TimeoutEndsAtTheWakeTimeWithinTheLongestWait) {
    struct Case {
        const char* what;
        std::uint64_t wakeUs;
        std::uint64_t nowUs;
        long seconds;
        long nanoseconds;
    };
    // In the first row 2'500'001 microseconds remain, which split into 2 s and 500'001'000 ns. The
    // last row asks for 1'000'000 s and is held to 60.
    const Case cases[] = {
        {"microseconds kept", 1'002'500'001, 1'000'000'000, 2, 500'001'000},
        {"due now", 5'000, 5'000, 0, 0},
        {"already past", 4'000, 5'000, 0, 0},
        {"far away: the longest wait", 1'000'000'000'000, 0, 60, 0},
    };
    for (const Case& c : cases) {
        const std::optional<timespec> timeout = TimeoutUntil(c.wakeUs, c.nowUs);
        ASSERT_TRUE(timeout) << c.what;
        EXPECT_EQ(timeout->tv_sec, c.seconds) << c.what;
        EXPECT_EQ(timeout->tv_nsec, c.nanoseconds) << c.what;
    }
    EXPECT_FALSE(TimeoutUntil(kNeverUs, 0)) << "nothing due: wait for a descriptor";
}

TEST(EventWait, ReportsReadyDescriptorsAndADueTime) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    std::vector<pollfd> entries = {{readEnd.get(), POLLIN, 0}};

    // Nothing written, the wake time already past: back at once with none ready.
    Expected<int> ready = WaitForEvents(entries, 0, 1);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, 0);

    ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
    // With kNeverUs there is no timeout, so the byte written above is what lets this call return.
    ready = WaitForEvents(entries, kNeverUs, 0);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, 1);
    EXPECT_TRUE(entries[0].revents & POLLIN);
}

}  // namespace
}  // namespace tarvo::sim
