/*
 * Tests the server's player table on a server started before each test: bots and joined clients
 * take slots, spawn points are chosen away from living opponents, and damage changes health,
 * kills, deaths and score and is reported to clients as Hit events. Deaths lead to timed respawns,
 * and the leader, player removal and server messages are checked as well. Tests drive the server
 * directly through calls such as addBot, damage, spawn and update, or through clients joined with
 * join(). The player references they hold are read again after those calls to see the changes.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

class Players : public ServerTest {
  protected:
    // Every test here starts from a running server with an empty player table.
    void SetUp() override { start(); }

    // The hit events queued for a client, in order.
    static std::vector<net::Event> hits(const GameServer::Client& client) {
        // The queue also holds other kinds, such as the Spawn and message events checked further
        // down, so only Hit events are kept, in queue order.
        std::vector<net::Event> out;
        for (const net::Event& e : client.events) {
            if (e.kind == uint8_t(net::EventKind::Hit)) out.push_back(e);
        }
        return out;
    }
};

TEST_F(Players, BotsFillSlotsInOrderWithTableNames) {
    // Two bots take slots 0 and 1, and their names come from a fixed table in the order they join.
    server.addBot();
    server.addBot();
    EXPECT_EQ(server.players()[0].name, "[BOT] Bolt");
    EXPECT_EQ(server.players()[1].name, "[BOT] Nova");
    EXPECT_TRUE(server.players()[1].bot);
    EXPECT_TRUE(server.players()[1].alive) << "the join hook spawns a bot";
    EXPECT_EQ(server.players()[1].look, (std::array<uint8_t, 3>{255, 255, 255}));
}

TEST_F(Players, AddBotOnFullTableDoesNothing) {
    // Forty requests against a table of 32 slots: the eight past the limit change nothing.
    for (int i = 0; i < 40; ++i) server.addBot();
    EXPECT_EQ(server.playerCount(), 32u);
}

TEST_F(Players, LonePlayerSpawnsAtFirstSpawnPoint) {
    server.addBot();
    // With no opponent the answer stays the first spawn point at ticks 0, 1 and 977, so the
    // tick-dependent jitter never moves a lone player.
    for (uint64_t t : {0ull, 1ull, 977ull}) {
        while (server.tick() < t) server.step();
        EXPECT_EQ(server.farthestSpawn(server.players()[0]), server.map().spawns.front());
    }
}

TEST_F(Players, SpawnIsFarthestFromNearestOpponent) {
    // Humans, whose positions only their clients move (bots move every tick).
    auto chooser = join("chooser");
    auto other = join("other");
    server.spawn(playerOf(*other), server.map().spawns[0]);
    // The best distance any spawn point has from the opponent; the chosen point must stay within 4
    // units of it.
    float farthest = 0;
    for (const MapSpawn& s : server.map().spawns) {
        farthest = std::max(farthest, math::distance(s.position, playerOf(*other).position));
    }
    // The jitter may prefer a point up to 4 units nearer, never more.
    for (int t = 0; t < 50; ++t) {
        float chosen = math::distance(server.farthestSpawn(playerOf(*chooser)).position,
                                      playerOf(*other).position);
        // For example, if the farthest point is 30 units away, any choice more than 26 units away
        // passes.
        EXPECT_GT(chosen, farthest - 4) << "tick " << server.tick();
        server.step();
    }
}

TEST_F(Players, DeadPlayersDoNotRepelSpawns) {
    server.addBot();
    server.addBot();
    // Bot 1 is put on the first spawn point and killed there; its body no longer counts, so bot 0
    // still gets the first point as if alone.
    server.spawn(server.players()[1], server.map().spawns[0]);
    server.damage(server.players()[1], nullptr, kFullHealth, false);
    ASSERT_FALSE(server.players()[1].alive);
    EXPECT_EQ(server.farthestSpawn(server.players()[0]), server.map().spawns.front());
}

// Health starts at 100. The amount sent is capped at 255, as 300 shows. The flags read as 1 for a
// headshot and 2 for a killing hit, so a 150 headshot gives 3 and exactly 100 already kills.
TEST_F(Players, DamageTable) {
    struct Case {
        int32_t amount;
        bool headshot;
        // Never below 0, even for 300 damage.
        int32_t health;  // after the hit
        uint8_t amountSent;
        uint8_t flags;
    };
    const Case cases[] = {
        {14, false, 86, 14, 0},  {28, true, 72, 28, 1},   {150, true, 0, 150, 3},
        {300, false, 0, 255, 2}, {100, false, 0, 100, 2},
    };
    auto watcher = join("watcher");
    for (const Case& c : cases) {
        // Two fresh bots for each case, so each attacker and victim starts at full health with
        // zero kills, deaths and score.
        server.addBot();
        server.addBot();
        const ServerPlayer& attacker = server.players()[server.playerCount() - 2];
        const ServerPlayer& victim = server.players()[server.playerCount() - 1];
        // The watcher is the only client, so the first record is its own.
        const GameServer::Client& client = server.clients().front();
        // After everything earlier is acknowledged, the queue must hold exactly one Hit, this
        // case's.
        acknowledgeAll(*watcher);
        server.damage(victim, &attacker, c.amount, c.headshot);
        EXPECT_EQ(victim.health, c.health) << c.amount;
        ASSERT_EQ(hits(client).size(), 1u);
        net::Event hit = hits(client).front();
        EXPECT_EQ(hit.who, attacker.id);
        EXPECT_EQ(hit.what, victim.id);
        EXPECT_EQ(hit.amount, c.amountSent);
        EXPECT_EQ(hit.flags, c.flags);
        bool killed = c.health == 0;
        EXPECT_EQ(victim.alive, !killed);
        EXPECT_EQ(victim.deaths, killed ? 1 : 0);
        EXPECT_EQ(attacker.kills, killed ? 1 : 0);
        EXPECT_EQ(attacker.score, killed ? 1 : 0);
    }
}

TEST_F(Players, IgnoredDamage) {
    server.addBot();
    const ServerPlayer& victim = server.players()[0];
    // A zero or negative amount leaves health at 100.
    server.damage(victim, nullptr, 0, false);
    server.damage(victim, nullptr, -5, false);
    EXPECT_EQ(victim.health, 100);
    server.endMatch(kNoPlayer, 12);
    server.damage(victim, nullptr, 50, false);
    EXPECT_EQ(victim.health, 100) << "none in the intermission";
    server.startMatch();
    server.damage(victim, nullptr, 100, false);
    ASSERT_FALSE(victim.alive);
    // The victim is already dead, so its health stays 0 and its deaths stay at 1.
    server.damage(victim, nullptr, 50, false);
    EXPECT_EQ(victim.health, 0);
    EXPECT_EQ(victim.deaths, 1) << "the dead take no more damage";
}

TEST_F(Players, SelfKillCostsAPointAndGivesNoKill) {
    server.addBot();
    const ServerPlayer& p = server.players()[0];
    // Killing yourself counts a death and takes a point, but gives no kill.
    server.damage(p, &p, 200, false);
    EXPECT_FALSE(p.alive);
    EXPECT_EQ(p.kills, 0);
    EXPECT_EQ(p.deaths, 1);
    EXPECT_EQ(p.score, -1);
}

TEST_F(Players, FallBelowKillHeightKillsAndRespawnsAfterDelay) {
    auto watcher = join("watcher");
    // A human, whose position only its client moves (bots move every tick).
    const ServerPlayer& player = playerOf(*watcher);
    vec3 at = player.position;
    // The kill height itself is safe; the next step goes 0.01 below it and kills.
    at.y = server.map().killy;  // exactly at the kill height: alive
    moveTo(*watcher, at);
    server.update(kTickSeconds);
    EXPECT_TRUE(player.alive);

    at.y = server.map().killy - 0.01f;
    moveTo(*watcher, at);
    // Earlier events are cleared so the one Hit left is the fall's, with no attacker.
    acknowledgeAll(*watcher);
    server.update(kTickSeconds);
    EXPECT_FALSE(player.alive);
    EXPECT_EQ(player.deaths, 1);
    EXPECT_EQ(player.score, -1);
    ASSERT_EQ(hits(server.clients().front()).size(), 1u);
    EXPECT_EQ(hits(server.clients().front()).front().who, kNoPlayer);

    int tickCount = 0;
    // The loop stops at 200 updates so a respawn that never comes fails the check instead of
    // looping forever.
    while (!player.alive && tickCount < 200) {
        server.update(kTickSeconds);
        ++tickCount;
    }
    // The countdown started in the killing tick: 1.5 s is 90 ticks, respawn on the 91st.
    EXPECT_NEAR(tickCount, 90, 1);
    EXPECT_EQ(player.health, 100);
}

TEST_F(Players, RespawnAfterNegativeSecondsRespawnsNextUpdate) {
    server.addBot();
    const ServerPlayer& p = server.players()[0];
    server.damage(p, nullptr, kFullHealth, false);
    ASSERT_FALSE(p.alive);
    // A negative delay is clamped to a zero timer, so the next update respawns.
    server.respawnAfter(p, -2);
    EXPECT_EQ(p.respawnTimer, 0);
    server.update(kTickSeconds);
    EXPECT_TRUE(p.alive);
}

TEST_F(Players, Leader) {
    EXPECT_EQ(server.leader(), nullptr) << "empty table";
    server.addBot();
    EXPECT_EQ(server.leader(), &server.players()[0]) << "a lone player leads with 0";
    server.addBot();
    // Both bots have 0, and a tie leads to no leader; it is the same after bot 1 and bot 2 each
    // reach 3.
    EXPECT_EQ(server.leader(), nullptr) << "a tie is a draw";
    server.addScore(server.players()[1], 3);
    EXPECT_EQ(server.leader(), &server.players()[1]);
    server.addBot();
    server.addScore(server.players()[2], 3);
    EXPECT_EQ(server.leader(), nullptr);
}

TEST_F(Players, RemovingAnnouncesHumansOnly) {
    auto ann = join("Ann");
    server.addBot();
    // The log is cleared, so only the removals below can write to it.
    log.str("");
    server.removePlayer(server.players()[1], "");
    EXPECT_EQ(logText(), "") << "bots leave silently";
    // Ann's client is at index 0; her slot is marked inactive but keeps id 0.
    server.dropClient(0, "left", DisconnectReason::Left);
    EXPECT_EQ(logText(), "[server] Ann left\n");
    EXPECT_FALSE(server.players()[0].active);
    EXPECT_EQ(server.players()[0].id, 0);
}

TEST_F(Players, MessageGoesToEveryClientAndTheLog) {
    auto a = join("A");
    auto b = join("B");
    log.str("");
    // The text goes to the log with the "[server] " prefix and to each client as an event with no
    // player.
    server.message("hello all");
    EXPECT_EQ(logText(), "[server] hello all\n");
    for (const GameServer::Client& c : server.clients()) {
        ASSERT_FALSE(c.events.empty());
        EXPECT_EQ(c.events.back().text, "hello all");
        EXPECT_EQ(c.events.back().who, kNoPlayer);
    }
}

TEST_F(Players, SpawnRecordsTheSpawnEventOfItsClient) {
    auto a = join("A");
    const GameServer::Client& client = server.clients().front();
    // Joining spawns the player, and that spawn is the newest event the server has made.
    EXPECT_EQ(client.spawnEvent, server.lastEventId());
    const net::Event& spawn = client.events.back();
    EXPECT_EQ(spawn.kind, uint8_t(net::EventKind::Spawn));
    EXPECT_EQ(spawn.id, client.spawnEvent);
    EXPECT_EQ(spawn.who, client.playerId);
    EXPECT_EQ(spawn.origin, server.players()[client.playerId].position);
}

}  // namespace
