/*
 * Takes one timer through a list of steps with made-up times, so nothing waits on a real clock.
 * The steps build on each other: each starts from the schedule the one before left behind.
 */
#include "sim/interval_timer.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarvo::sim {
namespace {

TEST(IntervalTimer, FiresEveryIntervalWhileRunningAndStartsAfreshWhenSwitchedOnAgain) {
    IntervalTimer timer(500);
    struct Step {
        const char* what;
        bool running;
        std::uint64_t atUs;
        std::optional<std::uint64_t> dueUs;  // what Schedule answers
        bool fires;                          // what Fire answers right after
    };
    const Step steps[] = {
        {"off: no due time", false, 100, std::nullopt, false},
        {"switched on: one interval later", true, 1000, 1500, false},
        {"still on: the same due time", true, 1200, 1500, false},
        {"due time reached", true, 1500, 1500, true},
        {"next one interval after firing", true, 1600, 2000, false},
        {"late wake-up fires once", true, 2700, 2000, true},
        {"then one interval after the late one", true, 2800, 3200, false},
        {"switched off forgets the schedule", false, 3300, std::nullopt, false},
        {"on again: one interval from now", true, 9000, 9500, false},
    };
    for (const Step& step : steps) {
        // Schedule comes first because it sets the due time that Fire compares with.
        EXPECT_EQ(timer.Schedule(step.running, step.atUs), step.dueUs) << step.what;
        EXPECT_EQ(timer.Fire(step.atUs), step.fires) << step.what;
    }
}

}  // namespace
}  // namespace tarvo::sim
