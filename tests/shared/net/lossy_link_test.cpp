// The deterministic bad network: what it drops, repeats and reorders follows
// from its seed alone, and nothing it lets through is changed or kept for good.

#include "shared/net/lossy_link.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using net::LossyLink;
using net::NetworkFaults;

// Encodes n as four little-endian bytes, so the delivered order can be read back as numbers.
std::vector<uint8_t> datagram(uint32_t n) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

// Reverses datagram. It reads four bytes, which every datagram sent here has.
uint32_t numberOf(const std::vector<uint8_t>& d) {
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

// Sends count numbered datagrams, one a step, then steps until the link is empty.
std::vector<uint32_t> runThrough(LossyLink& link, uint32_t count) {
    std::vector<uint32_t> out;
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < count; ++i) {
        link.send(datagram(i));
        link.step();
        while (link.next(d)) out.push_back(numberOf(d));
    }
    // kMaxHeldSteps extra steps release anything still held back, so the result includes every
    // delivered copy.
    for (int i = 0; i < LossyLink::kMaxHeldSteps; ++i) {
        link.step();
        while (link.next(d)) out.push_back(numberOf(d));
    }
    return out;
}

TEST(LossyLink, PerfectLinkPassesEverythingInOrder) {
    LossyLink link;
    std::vector<uint32_t> out = runThrough(link, 100);
    ASSERT_EQ(out.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], i);
}

TEST(LossyLink, SameSeedGivesSameFaultsAndAnotherSeedOthers) {
    // The fields are the loss, duplicate and reorder rates, then the seed.
    NetworkFaults faults{0.2, 0.2, 0.2, 42};
    LossyLink a(faults), b(faults);
    faults.seed = 43;
    LossyLink c(faults);
    std::vector<uint32_t> first = runThrough(a, 2000);
    EXPECT_EQ(first, runThrough(b, 2000));
    // With 2000 datagrams at 20% faults, another seed is expected to yield a different delivered
    // sequence.
    EXPECT_NE(first, runThrough(c, 2000));
}

TEST(LossyLink, FaultsHappenAtTheirRatesAndNothingIsKeptOrChanged) {
    struct Case {
        double loss, duplicate, reorder;
    };
    const Case cases[] = {{0.2, 0, 0}, {0, 0.2, 0}, {0, 0, 0.2}, {0.2, 0.2, 0.2}, {0.5, 0.1, 0.4}};
    constexpr uint32_t kCount = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loss << " " << c.duplicate << " " << c.reorder);
        LossyLink link(NetworkFaults{c.loss, c.duplicate, c.reorder, 7});
        std::vector<uint32_t> out = runThrough(link, kCount);
        const net::LinkCounts& counts = link.counts();
        EXPECT_EQ(counts.received, kCount);
        // Loss is measured against all received datagrams, duplication only against those that
        // survived the drop.
        EXPECT_NEAR(double(counts.dropped) / kCount, c.loss, 0.015);
        EXPECT_NEAR(double(counts.duplicated) / (kCount - counts.dropped), c.duplicate, 0.015);
        // Every copy that was not dropped comes out, once.
        EXPECT_EQ(out.size(), kCount - counts.dropped + counts.duplicated);
        EXPECT_EQ(counts.delivered, out.size());

        std::map<uint32_t, int> copies;
        size_t overtaken = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_LT(out[i], kCount);
            ++copies[out[i]];
            // A number below the one just before it counts as overtaken.
            if (i > 0 && out[i] < out[i - 1]) ++overtaken;
        }
        for (const auto& [n, times] : copies) EXPECT_LE(times, 2) << n;
        // Distinct numbers plus the extra copies must account for every output, so only duplicates
        // appear twice.
        EXPECT_EQ(copies.size() + counts.duplicated, out.size());
        if (c.reorder > 0) {
            // The lower bound is half the expected reordered survivors. For loss 0.5 and reorder
            // 0.4 it is 20000 × 0.5 × 0.4 / 2 = 2000.
            EXPECT_GT(overtaken, kCount * (1 - c.loss) * c.reorder / 2);
        } else {
            EXPECT_EQ(overtaken, 0u);
        }
    }
}

TEST(LossyLink, HeldDatagramLeavesOnAQuietLinkWithinItsSteps) {
    LossyLink link(NetworkFaults{0, 0, 1.0, 3});  // every datagram is held back
    link.send(datagram(5));
    std::vector<uint8_t> d;
    // Steps 1 to kMaxHeldSteps - 1 deliver nothing. At step kMaxHeldSteps the held datagram must
    // come out even though nothing else was sent.
    for (int step = 1; step < LossyLink::kMaxHeldSteps; ++step) {
        link.step();
        EXPECT_FALSE(link.next(d)) << step;
    }
    link.step();
    ASSERT_TRUE(link.next(d));
    EXPECT_EQ(numberOf(d), 5u);
}

TEST(LossyLink, LinksOfOneRunGetUnrelatedSeeds) {
    // The same arguments give the same seed, and changing either argument gives another.
    EXPECT_EQ(net::linkSeed(1, 0), net::linkSeed(1, 0));
    EXPECT_NE(net::linkSeed(1, 0), net::linkSeed(1, 1));
    EXPECT_NE(net::linkSeed(1, 0), net::linkSeed(2, 0));
}

TEST(DelayLine, HoldsEachDatagramForItsDelayAndKeepsTheOrder) {
    // Each datagram is due 0.05 after the time passed to send.
    net::DelayLine line(0.05);
    line.send(std::vector<uint8_t>{1}.data(), 1, 0.0);
    line.send(std::vector<uint8_t>{2}.data(), 1, 0.01);
    std::vector<uint8_t> out;
    // At 0.049 the first datagram is not yet due; at exactly 0.05 it is.
    EXPECT_FALSE(line.next(0.049, out));
    ASSERT_TRUE(line.next(0.05, out));
    EXPECT_EQ(out, std::vector<uint8_t>{1});
    EXPECT_FALSE(line.next(0.055, out)) << "the second is due 50 ms after it was sent";
    ASSERT_TRUE(line.next(0.2, out));
    EXPECT_EQ(out, std::vector<uint8_t>{2});
    // Each datagram leaves once, and after both have left the line is empty.
    EXPECT_FALSE(line.next(1.0, out));
}

}  // namespace
