/*
 * Checks the server's monotonic nanosecond clock and its sleepUntil: successive readings never
 * decrease, a sleep does not return before its deadline, and a deadline already passed returns
 * without waiting.
 */
#include "server/clock/steady_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(SteadyClock, NeverGoesBack) {
    int64_t last = steadyNanoseconds();
    for (int i = 0; i < 1000; ++i) {
        int64_t now = steadyNanoseconds();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(SteadyClock, SleepEndsAtTheDeadlineNotBefore) {
    const int64_t start = steadyNanoseconds();
    // 20'000'000 ns is a 20 ms sleep, short enough to keep the test fast yet long enough to
    // measure.
    const int64_t deadline = start + 20'000'000;
    sleepUntil(deadline);
    EXPECT_GE(steadyNanoseconds(), deadline);
}

TEST(SteadyClock, DeadlineInThePastReturnsAtOnce) {
    // A wall-clock limit only against a hang: a past deadline never waits.
    const int64_t start = steadyNanoseconds();
    // The deadline lies one second before the start reading.
    sleepUntil(start - 1'000'000'000);
    EXPECT_LT(steadyNanoseconds() - start, 5'000'000'000);
}

}  // namespace
