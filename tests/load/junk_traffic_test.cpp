// The junk mix that the flood benchmark sends: what an attacker's flood
// looks like, in the shares the measurements assume.

#include "load/junk_traffic.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Sends 26000 datagrams from seed 42. A datagram counts as good when readHeader accepts it. The
// good ones are tallied by type, and each listed type should take about 1/13 of them.
TEST(JunkTraffic, HalfGoodHeadersOfEveryTypeRandomSizesUpTo1400) {
    constexpr size_t kCount = 26000;
    std::vector<std::vector<uint8_t>> mix = junkMix(42, kCount);
    ASSERT_EQ(mix.size(), kCount);
    size_t good = 0, largest = 0, total = 0;
    std::map<uint8_t, size_t> types;
    for (const std::vector<uint8_t>& d : mix) {
        ASSERT_GE(d.size(), 1u);
        ASSERT_LE(d.size(), kJunkMaxSize);
        largest = std::max(largest, d.size());
        total += d.size();
        ByteReader r(d.data(), d.size());
        net::PacketType type;
        if (net::readHeader(r, type)) {
            ++good;
            ++types[uint8_t(type)];
        }
    }
    // Half of the datagrams should be good, within 0.02.
    EXPECT_NEAR(double(good) / kCount, 0.5, 0.02);
    EXPECT_EQ(types.size(), std::size(kJunkTypes));
    for (net::PacketType t : kJunkTypes) {
        SCOPED_TRACE(int(t));
        EXPECT_NEAR(double(types[uint8_t(t)]) / double(good), 1.0 / 13, 0.01);
    }
    // Sizes should reach within 10 bytes of the maximum and average about half of it, within 30
    // bytes, as an even spread from 1 up to the maximum would give.
    EXPECT_GT(largest, kJunkMaxSize - 10);
    EXPECT_NEAR(double(total) / kCount, kJunkMaxSize / 2.0, 30);
}

// The same seed gives an identical mix and a different seed gives a different one, so a benchmark
// run can be repeated exactly.
TEST(JunkTraffic, TheSameSeedGivesTheSameMix) {
    EXPECT_EQ(junkMix(7, 100), junkMix(7, 100));
    EXPECT_NE(junkMix(7, 100), junkMix(8, 100));
}

}  // namespace
