/*
 * Walks one warning through a table of times, where each row builds on the state left by the rows
 * before it.
 */
#include "sim/repeated_warning.h"

#include <gtest/gtest.h>

namespace tarvo::sim {
namespace {

TEST(RepeatedWarning, SaysTheFirstAtOnceThenOncePerIntervalWithTheCountHeldBack) {
    RepeatedWarning warning("the host does not read PIPE01", 5'000'000);
    struct Step {
        std::uint64_t atUs;
        std::optional<std::string> said;
    };
    // The interval runs from the line last said: 1'000 + 5'000'000 = 5'001'000 speaks again, while
    // 5'000'999 is still held back.
    const Step steps[] = {
        {1'000, "the host does not read PIPE01"},
        {1'500, std::nullopt},
        {2'000'000, std::nullopt},
        {5'000'999, std::nullopt},
        {5'001'000, "the host does not read PIPE01 (3 more since the last report)"},
        {20'000'000, "the host does not read PIPE01"},
        {20'000'001, std::nullopt},
    };
    for (const Step& step : steps)
        EXPECT_EQ(warning.Occurred(step.atUs), step.said) << step.atUs;
    EXPECT_EQ(warning.heldBack(), 1u);
    EXPECT_EQ(warning.total(), 7u);
}

}  // namespace
}  // namespace tarvo::sim
