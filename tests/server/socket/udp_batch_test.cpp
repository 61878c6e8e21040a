// Batched sends and receives on loopback.

#include <gtest/gtest.h>

#include <vector>

#include "server/socket/udp_socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Two sockets on ports the system picks; addressOf gives the address at which the other one can
// reach either.
struct Pair {
    Pair() {
        EXPECT_TRUE(a.open(0, nullptr));
        EXPECT_TRUE(b.open(0, nullptr));
    }
    NetAddress addressOf(const UdpSocket& s) const { return {kLoopback, s.localPort()}; }
    UdpSocket a;
    UdpSocket b;
};

TEST(UdpBatch, SendManyDeliversEveryDatagramInOrder) {
    Pair pair;
    std::vector<std::vector<uint8_t>> payloads{{1}, {2, 2}, {3, 3, 3}, {}};
    std::vector<Datagram> out;
    for (auto& p : payloads) out.push_back({pair.addressOf(pair.b), p.data(), p.size()});
    // sendMany returns how many datagrams went out; the empty payload still counts and arrives as
    // a zero-length datagram.
    EXPECT_EQ(pair.a.sendMany(out.data(), out.size()), payloads.size());

    uint8_t buffer[16];
    NetAddress from;
    for (const auto& p : payloads) {
        ASSERT_EQ(pair.b.receiveFrom(from, buffer, sizeof buffer), int32_t(p.size()));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + p.size()), p);
        EXPECT_EQ(from, pair.addressOf(pair.a));
    }
    // With all four read, one more receiveFrom returns -1 at once instead of waiting.
    EXPECT_EQ(pair.b.receiveFrom(from, buffer, sizeof buffer), -1);
}

TEST(UdpBatch, SendManyGoesOnPastADatagramThatFails) {
    Pair pair;
    std::vector<uint8_t> tooLarge(70'000, 9);  // over the largest UDP payload
    uint8_t small[3] = {7, 8, 9};
    Datagram out[] = {{pair.addressOf(pair.b), small, 1},
                      {pair.addressOf(pair.b), tooLarge.data(), tooLarge.size()},
                      {pair.addressOf(pair.b), small, 3}};
    // Only the 70'000-byte datagram fails. The one before it and the one after it are both sent,
    // so the count is 2 of 3.
    EXPECT_EQ(pair.a.sendMany(out, 3), 2u);

    uint8_t buffer[16];
    NetAddress from;
    EXPECT_EQ(pair.b.receiveFrom(from, buffer, sizeof buffer), 1);
    EXPECT_EQ(pair.b.receiveFrom(from, buffer, sizeof buffer), 3);
    EXPECT_EQ(pair.b.receiveFrom(from, buffer, sizeof buffer), -1);
}

TEST(UdpBatch, ReceiveManyTakesWhatWaitsWithSizesAndSenders) {
    Pair pair;
    UdpSocket third;
    ASSERT_TRUE(third.open(0, nullptr));
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    pair.a.sendTo(pair.addressOf(pair.b), bytes, 2);
    third.sendTo(pair.addressOf(pair.b), bytes, 6);  // longer than the slots: cut
    pair.a.sendTo(pair.addressOf(pair.b), bytes, 0);

    uint8_t buffers[4][4];
    Datagram in[4];
    for (int i = 0; i < 4; ++i) in[i].bytes = buffers[i];
    // receiveMany(in, 4, 4) takes at most four datagrams into slots of four bytes. Only three
    // wait, so it returns 3; the six-byte one from third reports size 4 and keeps its first four
    // bytes.
    ASSERT_EQ(pair.b.receiveMany(in, 4, 4), 3u);
    EXPECT_EQ(in[0].size, 2u);
    EXPECT_EQ(in[0].address, pair.addressOf(pair.a));
    EXPECT_EQ(in[1].size, 4u);
    EXPECT_EQ(in[1].address, pair.addressOf(third));
    EXPECT_EQ(std::vector<uint8_t>(buffers[1], buffers[1] + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(in[2].size, 0u);
    // Nothing is left, so receiveMany returns 0 instead of blocking.
    EXPECT_EQ(pair.b.receiveMany(in, 4, 4), 0u);
}

TEST(UdpBatch, ReceiveManyStopsAtTheBatchSize) {
    Pair pair;
    uint8_t byte = 5;
    for (int i = 0; i < 3; ++i) pair.a.sendTo(pair.addressOf(pair.b), &byte, 1);
    uint8_t buffers[2][4];
    Datagram in[2];
    in[0].bytes = buffers[0];
    in[1].bytes = buffers[1];
    // Three datagrams wait but the batch holds two, so the second call takes the third and the
    // call after that finds none.
    EXPECT_EQ(pair.b.receiveMany(in, 2, 4), 2u);
    EXPECT_EQ(pair.b.receiveMany(in, 2, 4), 1u);
    EXPECT_EQ(pair.b.receiveMany(in, 2, 4), 0u);
}

TEST(UdpBatch, ClosedSocketNeitherSendsNorReceives) {
    UdpSocket closed;
    uint8_t buffer[4] = {1, 2, 3, 4};
    Datagram datagram{{kLoopback, 9}, buffer, 1};
    // A socket that was never opened reports zero datagrams moved in either direction.
    EXPECT_EQ(closed.sendMany(&datagram, 1), 0u);
    EXPECT_EQ(closed.receiveMany(&datagram, 1, sizeof buffer), 0u);
}

}  // namespace
