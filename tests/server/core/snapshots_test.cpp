/*
 * Tests of the per-client event queues and the snapshots built from them, on a server that SetUp
 * starts. Events get ids even with no client; a queue holds 256, drops its oldest shot before any
 * other event, skips the shooter, and repeats what is not acknowledged. Snapshots fill what the
 * player entries leave of a byte budget with events, clamp counters to their field widths, count
 * only human votes, and ticks send them every other tick with a roster on the first and every
 * 60th.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

class Snapshots : public ServerTest {
  protected:
    void SetUp() override { start(); }

    // sendSnapshots goes to every client; a missing or unreadable snapshot fails the test and
    // returns a default one.
    net::Snapshot nextSnapshot(TestClient& client) {
        server.sendSnapshots();
        auto packet = client.receiveType(net::PacketType::Snapshot);
        net::Snapshot snapshot;
        EXPECT_TRUE(packet && packet->as(snapshot));
        return snapshot;
    }

    // Shots are the events a full queue gives up first and are not sent to their shooter.
    static net::Event shot() {
        net::Event e;
        e.kind = uint8_t(net::EventKind::Shot);
        return e;
    }
    // Hits are small events with no shooter to skip.
    static net::Event hit() {
        net::Event e;
        e.kind = uint8_t(net::EventKind::Hit);
        return e;
    }
};

TEST_F(Snapshots, PushEventWithoutClientsStillUsesAnId) {
    uint32_t before = server.lastEventId();
    // The id advances though no client queue holds the event.
    server.pushEvent(hit());
    EXPECT_EQ(server.lastEventId(), before + 1);
}

TEST_F(Snapshots, FullQueueDropsItsOldestShotFirst) {
    auto client = join("Ann");
    const std::deque<net::Event>& queue = server.clients().front().events;
    // Acknowledging everything empties the queue, so the counts below start from zero: 250 hits,
    // one shot and 5 hits make exactly 256.
    acknowledgeAll(*client);
    ASSERT_TRUE(queue.empty());
    for (int i = 0; i < 250; ++i) server.pushEvent(hit());
    server.pushEvent(shot());
    uint32_t shotId = server.lastEventId();
    for (int i = 0; i < 5; ++i) server.pushEvent(hit());
    ASSERT_EQ(queue.size(), 256u);

    // The 257th event pushes out the shot, though hits are older.
    server.pushEvent(hit());
    EXPECT_EQ(queue.size(), 256u);
    for (const net::Event& e : queue) EXPECT_NE(e.id, shotId);

    uint32_t oldest = queue.front().id;
    server.pushEvent(hit());
    EXPECT_EQ(queue.size(), 256u);
    EXPECT_EQ(queue.front().id, oldest + 1) << "with no shot left the oldest goes";
}

TEST_F(Snapshots, ShotsSkipTheShooter) {
    auto a = join("A");
    auto b = join("B");
    acknowledgeAll(*a);
    acknowledgeAll(*b);
    // The second argument is the shooter's client: its queue stays empty while the other client
    // gets the shot.
    server.pushEvent(shot(), &server.clients()[0]);
    EXPECT_TRUE(server.clients()[0].events.empty());
    EXPECT_EQ(server.clients()[1].events.size(), 1u);
}

TEST_F(Snapshots, UnacknowledgedEventsRepeatUntilAcknowledged) {
    auto client = join("Ann");
    // Joining queues two events for Ann, "Ann joined" first, and an unacknowledged snapshot
    // repeats both unchanged.
    auto first = nextSnapshot(*client).events;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].text, "Ann joined");
    EXPECT_EQ(nextSnapshot(*client).events, first);

    net::ClientState state;
    // Acknowledging the first id drops it and keeps the second.
    state.ack = first[0].id;
    client->sendState(state);
    deliver();
    auto later = nextSnapshot(*client).events;
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0], first[1]);
}

TEST_F(Snapshots, EventsFillOnlyWhatThePlayersLeaveOfTheBudget) {
    auto client = join("Ann");
    // Ann and 31 bots fill all 32 slots, so player entries take most of the budget.
    for (int i = 0; i < 31; ++i) server.addBot();
    acknowledgeAll(*client);
    for (int i = 0; i < 10; ++i) server.pushEvent(shot());
    // 18 + 32 × 30 = 978 bytes of base; 322 left: seven 45-byte shots fit, eight don't.
    net::Snapshot s = nextSnapshot(*client);
    EXPECT_EQ(s.players.size(), 32u);
    EXPECT_EQ(s.events.size(), 7u);
}

TEST_F(Snapshots, SmallEventsStopAtTheBudget) {
    auto client = join("Ann");
    acknowledgeAll(*client);
    for (int i = 0; i < 256; ++i) server.pushEvent(hit());
    // 139 × 9 = 1251 bytes fit in the 1252 left; a 140th hit would need 1260.
    net::Snapshot s = nextSnapshot(*client);
    // One player leaves 1300 - 48 bytes: 139 hits of 9 bytes.
    EXPECT_EQ(s.events.size(), 139u);
}

TEST_F(Snapshots, ClocksAndClamps) {
    auto client = join("Ann");
    const ServerPlayer& p = server.players()[0];
    // More deaths than the snapshot's fields hold, each of its own making and a point less.
    for (int i = 0; i < 70000; ++i) {
        // Each death is by no attacker and costs a point; the respawn lets the next full hit kill
        // again, so 70000 deaths push score to -70000.
        server.damage(p, nullptr, kFullHealth, false);
        server.spawn(p, server.map().spawns[0]);
    }
    // 30 damage on a fresh spawn leaves 70 health, and the player stays alive.
    server.damage(p, nullptr, 30, false);
    ticks(7);         // 116.7 ms
    client->drain();  // the snapshots those ticks sent
    server.setScoreLimit(-3);
    server.setTimeLeft(59.9f);
    net::Snapshot s = nextSnapshot(*client);
    // 116.7 ms is cut to 116, 59.9 s to 59, and the negative score limit to 0; score and deaths
    // clamp to the ends of their fields.
    EXPECT_EQ(s.time, 116u);
    EXPECT_EQ(s.clock, 59);
    EXPECT_EQ(s.scoreLimit, 0);
    ASSERT_EQ(s.players.size(), 1u);
    EXPECT_EQ(s.players[0].health, 70);
    EXPECT_EQ(s.players[0].score, -32768);
    EXPECT_EQ(s.players[0].deaths, 65535);
    EXPECT_EQ(s.players[0].flags, net::kSnapshotAliveFlag);

    server.endMatch(kNoPlayer, 11.2f);
    s = nextSnapshot(*client);
    EXPECT_EQ(s.intermission, 1);
    // In intermission 11.2 s shows as 12, rounded up.
    EXPECT_EQ(s.clock, 12);
}

TEST_F(Snapshots, CandidatesShowHumanVotesOnly) {
    auto a = join("A");
    auto b = join("B");
    server.addBot();
    server.endMatch(kNoPlayer, 12);
    ASSERT_EQ(server.match().candidates.size(), 4u);
    server.vote(server.players()[0], 0);
    server.vote(server.players()[1], 0);
    // The bot's vote is not counted: candidate 0 shows 2 votes from the two humans.
    server.vote(server.players()[2], 0);  // the bot
    net::Snapshot s = nextSnapshot(*a);
    ASSERT_EQ(s.candidates.size(), 4u);
    EXPECT_EQ(s.candidates[0].name, server.match().candidates[0]);
    EXPECT_EQ(s.candidates[0].votes, 2);
    EXPECT_EQ(s.candidates[1].votes, 0);
    EXPECT_EQ(s.players[2].flags & net::kSnapshotBotFlag, net::kSnapshotBotFlag);
}

TEST_F(Snapshots, RosterListsEveryoneAndIsNotSentToNobody) {
    server.addBot();
    server.sendRoster();  // no clients: nothing to send, nothing breaks
    auto client = join("Ann");
    // The roster follows slot order: the bot added first, then Ann.
    server.sendRoster();
    auto packet = client->receiveType(net::PacketType::Roster);
    ASSERT_TRUE(packet);
    net::Roster roster;
    ASSERT_TRUE(packet->as(roster));
    ASSERT_EQ(roster.players.size(), 2u);
    EXPECT_EQ(roster.players[0].name, "[BOT] Bolt");
    EXPECT_EQ(roster.players[1].name, "Ann");
    EXPECT_EQ(roster.players[1].look[2], 3);
}

TEST_F(Snapshots, EveryClientOfAFullServerGetsItsSnapshot) {
    // A full server's clients fill one send batch exactly.
    std::vector<std::unique_ptr<TestClient>> listeners;
    // Each join's welcome and later packets are drained, so only the snapshot below is read.
    for (size_t i = 0; i < kMaxPlayers; ++i) {
        listeners.push_back(join("p" + std::to_string(i)));
        listeners.back()->drain();
    }
    ASSERT_EQ(server.clients().size(), kMaxPlayers);
    server.sendSnapshots();
    for (size_t i = 0; i < listeners.size(); ++i) {
        EXPECT_TRUE(listeners[i]->receiveType(net::PacketType::Snapshot)) << "client " << i;
    }
}

TEST_F(Snapshots, FirstTickSendsSnapshotAndRosterThenEveryOtherAndEverySixtieth) {
    auto client = join("Ann");
    client->drain();
    // What the ticks so far sent, up to the answer to a query sent now.
    auto countTypes = [&](net::PacketType type) {
        int n = 0;
        for (const Packet& p : answers(*client, 0)) n += p.type == type;
        return n;
    };
    ASSERT_EQ(server.tick(), 0u);
    // The first step plays tick 0, which sends a snapshot and the roster; only the roster is
    // counted, but the snapshot is consumed too.
    ticks(1);
    EXPECT_EQ(countTypes(net::PacketType::Roster), 1);
    ticks(1);  // tick 1: nothing
    EXPECT_EQ(countTypes(net::PacketType::Snapshot), 0);
    ticks(58);  // ticks 2 … 59
    EXPECT_EQ(countTypes(net::PacketType::Snapshot), 29);
    ticks(1);  // tick 60
    EXPECT_EQ(countTypes(net::PacketType::Roster), 1);
}

}  // namespace
