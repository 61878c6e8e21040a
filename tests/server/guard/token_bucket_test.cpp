// The rate limits that strangers' hellos and queries meet.

#include "server/guard/token_bucket.h"

#include <gtest/gtest.h>

namespace {

constexpr RateLimit kFivePerSecond{5, 10};

// How many of `count` events at `now` the bucket lets through.
int passed(TokenBucket& bucket, double now, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += bucket.take(kFivePerSecond, now);
    return n;
}

TEST(TokenBucket, BurstThenRateNeverMoreThanTheBurst) {
    struct Step {
        double now;
        int tried;
        int passed;
    };
    // One bucket through time: each step tries `tried` events at `now`.
    const Step steps[] = {
        {0.0, 12, 10},    // a new bucket is full: the burst, and no more
        {0.1, 3, 0},      // half a token has come back
        {0.2, 3, 1},      // one token a fifth of a second
        {1.2, 10, 5},     // a second gives five
        {100.0, 20, 10},  // a long rest refills only up to the burst
        {99.0, 1, 0},     // a clock that went back refills nothing
    };
    TokenBucket bucket;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(passed(bucket, s.now, s.tried), s.passed);
    }
}

TEST(TokenBucket, SteadyRateAtTheLimitAllPasses) {
    TokenBucket bucket;
    int n = 0;
    for (int i = 0; i < 500; ++i) n += bucket.take(kFivePerSecond, 0.2 * i);
    EXPECT_EQ(n, 500);
}

TEST(AddressBuckets, EachAddressHasItsOwnBucket) {
    AddressBuckets buckets(kFivePerSecond, 0x1234);
    const uint32_t a = 0x7F000002, b = 0x7F000003;
    int passedA = 0, passedB = 0;
    for (int i = 0; i < 15; ++i) passedA += buckets.take(a, 0);
    for (int i = 0; i < 15; ++i) passedB += buckets.take(b, 0);
    EXPECT_EQ(passedA, 10);
    EXPECT_EQ(passedB, 10);
    EXPECT_FALSE(buckets.take(a, 0.1));
    EXPECT_TRUE(buckets.take(a, 0.2));
}

TEST(AddressBuckets, AFloodOfNewAddressesDoesNotFreeABusySender) {
    // One sender tries 20 a second for 10 s while 100,000 spoofed addresses,
    // far more than the table holds, each send one: the busy sender keeps its
    // limit, and each stranger gets its first event through.
    for (uint32_t salt : {0u, 0xDEADBEEFu, 0x9E3779B9u}) {
        SCOPED_TRACE(salt);
        AddressBuckets buckets(kFivePerSecond, salt);
        const uint32_t busy = 0x7F000001;
        int busyPassed = 0, strangersPassed = 0;
        uint32_t stranger = 0x0A000000;
        for (int step = 0; step < 200; ++step) {
            double now = step * 0.05;
            busyPassed += buckets.take(busy, now);
            for (int i = 0; i < 500; ++i) strangersPassed += buckets.take(stranger++, now);
        }
        EXPECT_LE(busyPassed, 10 + 5 * 10);
        EXPECT_GE(busyPassed, 5 * 10);
        EXPECT_EQ(strangersPassed, 200 * 500);
    }
}

}  // namespace
