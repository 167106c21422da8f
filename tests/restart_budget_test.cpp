#include "common/restart_budget.h"

#include <gtest/gtest.h>

using daystack::RestartBudget;
using namespace std::chrono_literals;

TEST(RestartBudget, threeRestartsAMinuteThenBacksOff) {
    struct Step {
        std::chrono::seconds at;
        std::chrono::milliseconds wait;
    };
    // Failures at these times, and the wait before each restart.
    const Step steps[] = {
        {0s, 0ms},   {1s, 0ms}, {2s, 0ms}, {3s, 30s},  // the fourth within a minute waits; its restart counts at 33 s
        {34s, 30s},                                    // restarts at 0, 1, 2 and 33 s: it counts at 64 s
        {61s, 30s},   // 0 and 1 s have aged out, 2, 33 and 64 s have not: it counts at 91 s
        {125s, 0ms},  // only the one at 91 s is within the minute
    };
    RestartBudget budget;
    const auto start = RestartBudget::Clock::time_point{};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(budget.next_restart(start + step.at), step.wait);
    }
}
