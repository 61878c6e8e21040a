/*
 * Tests ReceiveQueue, which keeps datagrams and their senders within both a count and a byte
 * limit, and nextReadInterval, which picks how soon to read the socket again from how fast its
 * buffer filled.
 */
#include "server/socket/receive_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(const Datagram& d) {
    return std::string(reinterpret_cast<const char*>(d.bytes), d.size);
}

void push(ReceiveQueue& queue, uint16_t port, const std::string& bytes, bool accepted = true) {
    EXPECT_EQ(queue.push({1, port}, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              accepted)
        << bytes;
}

TEST(ReceiveQueue, KeepsArrivalOrderAndRefusesPastItsRoomKeepingWhatItHas) {
    // There is room for three datagrams but four of the largest size in bytes, so here the count
    // is what runs out.
    ReceiveQueue queue(3, 4 * kMaxDatagramSize);
    push(queue, 1, "first");
    // An empty datagram still takes one of the three slots.
    push(queue, 2, "");
    push(queue, 3, "third");
    EXPECT_TRUE(queue.full());
    push(queue, 4, "fourth", false);
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(text(queue.at(0)), "first");
    EXPECT_EQ(queue.at(0).address, (NetAddress{1, 1}));
    EXPECT_EQ(text(queue.at(1)), "");
    EXPECT_EQ(text(queue.at(2)), "third");
    EXPECT_EQ(queue.at(2).address, (NetAddress{1, 3}));

    // clear frees both limits, so the next push succeeds and lands at index 0.
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(queue.full());
    push(queue, 5, "again");
    EXPECT_EQ(text(queue.at(0)), "again");
}

TEST(ReceiveQueue, BytesAreBoundedToo) {
    ReceiveQueue queue(100, kMaxDatagramSize + 10);
    std::string big(kMaxDatagramSize, 'b');
    push(queue, 1, big);
    // After kMaxDatagramSize bytes, only 10 remain. full() reports that a datagram of the largest
    // size no longer fits, yet push still accepts anything up to those 10 bytes, as the next two
    // pushes show.
    EXPECT_TRUE(queue.full()) << "no room left for a datagram of the largest size";
    push(queue, 2, std::string(11, 's'), false);
    push(queue, 3, std::string(10, 's'));
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(text(queue.at(0)), big);
}

TEST(ReceiveQueue, ReadIntervalKeepsTheSocketUnderAnEighthFull) {
    const int64_t tick = 16'666'666;
    struct Case {
        size_t queued;
        size_t capacity;
        int64_t elapsed;
        int64_t interval;
    };
    // The cases fit elapsed times an eighth of capacity divided by queued, capped at one tick and
    // floored at 200'000. For example, 4'000'000 × 26624 / 212992 gives 500'000. No queue, no
    // capacity or no elapsed time falls back to one tick.
    const Case cases[] = {
        {0, 212992, tick, tick},          // nothing arrived
        {26624, 212992, tick, tick},      // 32 players' states: one read per tick
        {53248, 212992, tick, tick / 2},  // a quarter in a tick: two reads
        {212992, 212992, 4'000'000, 500'000},
        {212992, 212992, 100'000, 200'000},  // never shorter than 0.2 ms
        {1000, 0, tick, tick},               // no capacity known
        {1000, 212992, 0, tick},             // no time elapsed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextReadInterval(c.queued, c.capacity, c.elapsed, tick), c.interval)
            << c.queued << " of " << c.capacity << " in " << c.elapsed;
    }
}

}  // namespace
