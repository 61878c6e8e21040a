// The real qv-server against forged source addresses, on loopback, where every
// address in 127.0.0.0/8 can be a sender; and a protocol-12 client against a
// server that speaks protocol 11 only.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "server/process/server_harness.h"
#include "support/eleven_only_proxy.h"

namespace {

using e2e::RunningServer;

// Sends protocol-11 hellos that are never answered, each from a new random
// address, at `perSecond` until destroyed.
class Spoofer {
  public:
    Spoofer(uint16_t port, double perSecond)
        : thread_([this, port, perSecond] { run(port, perSecond); }) {}
    ~Spoofer() {
        stop_ = true;
        thread_.join();
    }
    Spoofer(const Spoofer&) = delete;
    Spoofer& operator=(const Spoofer&) = delete;

    uint64_t sent() const { return sent_; }

  private:
    void run(uint16_t port, double perSecond) {
        std::mt19937 random(5);
        ByteWriter hello;
        net::writeHeader(hello, net::PacketType::Hello);
        net::Hello h;
        h.name = "spoofed";
        h.write(hello);
        auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            // 127.1.0.1 to 127.254.255.254, away from the server's 127.0.0.1.
            uint32_t ip = 0x7F000000 | (1 + random() % 254) << 16 | (random() % 65534 + 1);
            UdpSocket socket;
            if (socket.open(0, nullptr, ip)) {
                socket.sendTo({kLoopback, port}, hello.data.data(), hello.data.size());
                ++sent_;
            }
            auto due = start + std::chrono::duration<double>(double(sent_) / perSecond);
            std::this_thread::sleep_until(due);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

TEST(Spoofing, ARealPlayerJoinsAndKeepsPlayingWhileSpoofedHellosPourIn) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--bots", "31"}));
    Spoofer spoofer(server.port, 64);
    // Let the spoofed hellos take what they can first.
    while (spoofer.sent() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    TestClient player(server.port);
    net::Welcome welcome;
    ASSERT_TRUE(e2e::join(player, "real", welcome));

    // Three seconds of the server's time, sending a state for every snapshot.
    uint32_t first = 0, last = 0;
    size_t snapshots = 0, withThePlayer = 0;
    while (last - first < 3000) {
        std::optional<net::Snapshot> snapshot =
            e2e::snapshotWhere(player, [](const net::Snapshot&) { return true; });
        ASSERT_TRUE(snapshot) << "no snapshot after " << snapshots;
        if (snapshots++ == 0) first = snapshot->time;
        last = snapshot->time;
        withThePlayer += e2e::findPlayer(*snapshot, welcome.playerId) != nullptr;
        net::ClientState state;
        if (!snapshot->events.empty()) state.ack = snapshot->events.back().id;
        player.sendState(state);
    }
    EXPECT_GT(spoofer.sent(), 64u * 3);
    EXPECT_EQ(withThePlayer, snapshots) << "the player kept its slot";
    // Snapshots go out every 1/30 s of server time; allow for a few lost on a busy machine.
    EXPECT_GE(double(snapshots), 0.9 * double(last - first) / 1000.0 * double(30));
    server.stop();
}

TEST(Spoofing, AClientOfProtocolTwelveFallsBackToElevenOnAnOlderServer) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    ElevenOnlyProxy older(server.port);
    TestClient client(older.port());
    net::Welcome welcome;
    ASSERT_TRUE(e2e::join(client, "Ann", welcome));
    EXPECT_EQ(client.protocol(), net::kProtocolVersion);
    EXPECT_EQ(older.refused(), 1u);
    server.stop();
}

TEST(Spoofing, RequireChallengeRefusesProtocolElevenOnTheCommandLine) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--require-challenge"}));
    TestClient old(server.port), current(server.port);
    old.sendHello("old", net::kProtocolVersion);
    std::optional<Packet> packet = old.receiveType(net::PacketType::Reject);
    net::Reject reject;
    ASSERT_TRUE(packet && packet->as(reject));
    EXPECT_EQ(reject.reason, "this server requires protocol 12: please update your game");
    EXPECT_TRUE(e2e::join(current, "new"));
    server.stop();
}

}  // namespace
