// The real server seen through a bad network: test clients whose datagrams go
// through seeded links that drop 20%, duplicate 20% and reorder 20% of them,
// both ways. A seed fixes every decision, given the same traffic.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "server/process/server_harness.h"

namespace {

using e2e::after;
using e2e::findPlayer;
using e2e::RunningServer;
using e2e::secondsUntil;

net::NetworkFaults badNetwork(uint64_t seed) {
    return net::NetworkFaults{0.2, 0.2, 0.2, seed};
}

// Says hello until welcomed: a hello or its welcome may be lost.
bool joinDespiteLoss(TestClient& client, const std::string& name, net::Welcome& welcome) {
    for (auto deadline = after(10); secondsUntil(deadline) > 0;) {
        client.sendHello(name);
        std::optional<Packet> packet = client.receiveType(net::PacketType::Welcome, 0.3);
        if (packet) return packet->as(welcome);
    }
    return false;
}

// Receives snapshots for a while, handing on each event id once and checking that
// every repeat of an id carries the same event; acknowledges what it has got.
class EventReceiver {
  public:
    explicit EventReceiver(TestClient& client) : client_(client) {}

    // Receives for the given seconds, sending a state (the acknowledgement) after
    // every snapshot.
    void receiveFor(double seconds, const net::ClientState& base = {}) {
        for (auto deadline = after(seconds); secondsUntil(deadline) > 0;) {
            std::optional<Packet> packet =
                client_.receiveType(net::PacketType::Snapshot, secondsUntil(deadline));
            if (!packet) break;
            net::Snapshot snapshot;
            if (!packet->as(snapshot)) continue;
            latest = snapshot;
            for (const net::Event& e : snapshot.events) take(e);
            net::ClientState state = base;
            state.ack = highest;
            client_.sendState(state);
        }
    }

    std::vector<net::Event> delivered;  // once each, in the order handed on
    uint32_t highest = 0;
    int conflicting = 0;
    net::Snapshot latest;

  private:
    void take(const net::Event& e) {
        auto [at, added] = byId_.emplace(e.id, e);
        if (!added) {
            conflicting += !(at->second == e);
            return;
        }
        delivered.push_back(e);
        highest = std::max(highest, e.id);
    }

    TestClient& client_;
    std::map<uint32_t, net::Event> byId_;
};

TEST(LossyNetwork, MapDownloadCompletesAndDecodes) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "canyon"}));
    TestClient client(server.port, badNetwork(11));
    net::Welcome welcome;
    ASSERT_TRUE(joinDespiteLoss(client, "Loader", welcome));
    std::vector<uint8_t> expected = e2e::encoded(e2e::servedMap("canyon"));
    ASSERT_EQ(welcome.mapSize, expected.size());
    ASSERT_GT(welcome.chunkCount, 5);

    std::vector<std::vector<uint8_t>> chunks(welcome.chunkCount);
    size_t missing = chunks.size();
    int rounds = 0;
    for (auto deadline = after(20); missing > 0 && secondsUntil(deadline) > 0; ++rounds) {
        for (uint16_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i].empty()) client.sendMapRequest(i, welcome.mapRevision);
        }
        while (std::optional<Packet> p = client.receiveType(net::PacketType::MapChunk, 0.2)) {
            net::MapChunk chunk;
            ASSERT_TRUE(p->as(chunk));
            ASSERT_LT(chunk.index, chunks.size());
            if (!chunks[chunk.index].empty()) {
                EXPECT_EQ(chunks[chunk.index], chunk.bytes) << "a repeated chunk differs";
                continue;
            }
            chunks[chunk.index] = chunk.bytes;
            if (--missing == 0) break;
        }
    }
    ASSERT_EQ(missing, 0u);
    EXPECT_GT(rounds, 1) << "with a fifth of the datagrams lost, some chunk was asked twice";
    std::vector<uint8_t> bytes;
    for (const auto& chunk : chunks) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(bytes, expected);
    MapDef decoded;
    ByteReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.deserialize(reader));
    EXPECT_TRUE(decoded == e2e::servedMap("canyon"));
}

TEST(LossyNetwork, EventsArriveOnceEachInOrder) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    TestClient watcher(server.port, badNetwork(12));
    net::Welcome watcherWelcome;
    ASSERT_TRUE(joinDespiteLoss(watcher, "Watcher", watcherWelcome));
    EventReceiver receiver(watcher);
    receiver.receiveFor(0.3);

    // Players join one after the other on a perfect network, so every join message
    // and spawn is known to be queued for the watcher.
    constexpr int kJoiners = 20;
    std::vector<std::unique_ptr<TestClient>> joiners;
    for (int n = 1; n <= kJoiners; ++n) {
        joiners.push_back(std::make_unique<TestClient>(server.port));
        ASSERT_TRUE(e2e::join(*joiners.back(), "P" + std::to_string(n)));
        receiver.receiveFor(0.05);
    }
    auto joinMessages = [&] {
        std::vector<std::string> texts;
        for (const net::Event& e : receiver.delivered) {
            if (e.kind == uint8_t(net::EventKind::Message) && e.text != "Watcher joined") {
                texts.push_back(e.text);
            }
        }
        return texts;
    };
    for (auto deadline = after(10); secondsUntil(deadline) > 0;) {
        receiver.receiveFor(0.2);
        if (joinMessages().size() >= size_t(kJoiners)) break;
    }

    EXPECT_EQ(receiver.conflicting, 0);
    uint32_t previous = 0;
    size_t spawns = 0;
    for (const net::Event& e : receiver.delivered) {
        EXPECT_GT(e.id, previous) << "handed on out of order";
        previous = e.id;
        spawns += e.kind == uint8_t(net::EventKind::Spawn);
    }
    std::vector<std::string> expected;
    for (int n = 1; n <= kJoiners; ++n) expected.push_back("P" + std::to_string(n) + " joined");
    EXPECT_EQ(joinMessages(), expected) << "every join message once, in order";
    EXPECT_EQ(spawns, size_t(kJoiners) + 1);  // the watcher's own and the joiners'
    for (auto& joiner : joiners) joiner->sendLeave();
}

TEST(LossyNetwork, PositionsCountOnlyOnceTheSpawnIsAcknowledged) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    TestClient client(server.port, badNetwork(13));
    net::Welcome welcome;
    ASSERT_TRUE(joinDespiteLoss(client, "Mover", welcome));

    // Many states that report a far position but acknowledge nothing: whichever of
    // them arrive, late or twice, the player stays where it spawned.
    std::optional<vec3> spawnedAt;
    uint32_t spawnId = 0;
    for (auto deadline = after(3); secondsUntil(deadline) > 0;) {
        std::optional<Packet> packet = client.receiveType(net::PacketType::Snapshot, 0.5);
        if (!packet) continue;
        net::Snapshot s;
        ASSERT_TRUE(packet->as(s));
        for (const net::Event& e : s.events) {
            if (e.kind == uint8_t(net::EventKind::Spawn) && e.who == welcome.playerId) {
                spawnedAt = e.origin;
                spawnId = e.id;
            }
        }
        const net::SnapshotPlayer* me = findPlayer(s, welcome.playerId);
        ASSERT_NE(me, nullptr);
        if (spawnedAt) {
            EXPECT_EQ(me->position, *spawnedAt);
        }
        net::ClientState early;
        early.ack = 0;
        early.position = {500, 500, 500};
        client.sendState(early);
    }
    ASSERT_TRUE(spawnedAt);

    // Acknowledging the spawn: the reported position now counts.
    net::ClientState acked;
    acked.ack = spawnId;
    acked.position = *spawnedAt + vec3{0, 0, 3};
    bool moved = false;
    for (auto deadline = after(10); !moved && secondsUntil(deadline) > 0;) {
        client.sendState(acked);
        std::optional<Packet> packet = client.receiveType(net::PacketType::Snapshot, 0.1);
        net::Snapshot s;
        if (!packet || !packet->as(s)) continue;
        const net::SnapshotPlayer* me = findPlayer(s, welcome.playerId);
        ASSERT_NE(me, nullptr);
        ASSERT_NE(me->position, (vec3{500, 500, 500}));
        moved = me->position == acked.position;
    }
    EXPECT_TRUE(moved);
    client.sendLeave();
}

}  // namespace
