// Bots in a running server: they move every tick of a match, stand still in
// an intermission, are prepared at every spawn, and clients see their flags.
#include <gtest/gtest.h>

#include <array>

#include "server/bots/bot_controller.h"
#include "server/core/server_fixture.h"

namespace {

// Each test starts arena with three bots in ids 0 to 2, so the first human to join takes id 3.
class ServerBots : public ServerTest {
  protected:
    void SetUp() override { start("arena", 3); }

    // Positions are indexed by player id, so two snapshots of the array compare element by
    // element.
    std::array<vec3, kMaxPlayers> positions() const {
        std::array<vec3, kMaxPlayers> out;
        for (const ServerPlayer& p : server.players()) out[p.id] = p.position;
        return out;
    }

    // The driver the server made for its bots.
    const BotController::Bot& driverOf(uint8_t id) const {
        // The cast relies on the server's bot driver being a BotController, whose per-slot state
        // the tests read directly.
        return static_cast<const BotController&>(server.bots()).bots[id];
    }
};

TEST_F(ServerBots, BotsRoamAndSnapshotsCarryTheirMovementFlags) {
    auto client = join("watcher");
    const auto spawned = positions();
    // 120 ticks are two seconds at 60 ticks per second.
    ticks(120);
    for (uint8_t id = 0; id < 3; ++id) {
        EXPECT_GT(math::distance(server.players()[id].position, spawned[id]), 2) << int(id);
        // The record's flags must equal those of the driver's own movement state, and bots never
        // pitch.
        EXPECT_EQ(server.players()[id].stateFlags, driverOf(id).state.flags);
        EXPECT_EQ(server.players()[id].pitch, 0);
    }
    EXPECT_EQ(playerOf(*client).position, spawned[3]) << "the driver leaves humans alone";
    answers(*client, 0);  // takes what earlier ticks sent, up to a marker
    server.sendSnapshots();
    auto packet = client->receiveType(net::PacketType::Snapshot, 1.0);
    net::Snapshot snapshot;
    ASSERT_TRUE(packet && packet->as(snapshot));
    int bots = 0;
    for (const net::SnapshotPlayer& p : snapshot.players) {
        // Only bot entries are counted. The movement bits, masked out of the snapshot flags, must
        // match the server's record.
        if (!(p.flags & net::kSnapshotBotFlag)) continue;
        ++bots;
        EXPECT_EQ(p.flags & net::kMovementFlagsMask, server.players()[p.id].stateFlags);
        EXPECT_EQ(p.position, server.players()[p.id].position);
    }
    EXPECT_EQ(bots, 3);
}

TEST_F(ServerBots, BotsStandStillInTheIntermission) {
    ticks(30);
    // endMatch starts the intermission, and the 60 ticks that follow must leave every position
    // exactly as it was.
    server.endMatch(kNoPlayer, 12);
    const auto before = positions();
    ticks(60);
    EXPECT_EQ(positions(), before);
}

TEST_F(ServerBots, TheTickWhoseTimeRunsOutMovesNoBot) {
    ticks(30);
    // Less than one tick remains, so the next update ends the match. No bot may move in that same
    // tick.
    server.setTimeLeft(0.001f);
    const auto before = positions();
    server.update(1.0f / 60.0f);
    EXPECT_TRUE(server.match().intermission);
    EXPECT_EQ(positions(), before);
}

TEST_F(ServerBots, EverySpawnPreparesTheBotsDriver) {
    ticks(60);
    const ServerPlayer& bot = server.players()[1];
    // 500 damage is far beyond full health, so the bot dies at once.
    server.damage(bot, nullptr, 500, false);
    EXPECT_FALSE(bot.alive);
    const vec3 whereItDied = bot.position;
    ticks(60);
    EXPECT_EQ(bot.position, whereItDied) << "a dead bot does not move";
    int waited = 60;
    // Ticks are counted from the kill until the bot lives again, capped at 200. About 90 ticks,
    // 1.5 s, are expected.
    while (!bot.alive && waited < 200) {
        ticks(1);
        ++waited;
    }
    EXPECT_NEAR(float(waited) / 60, 1.5f, 0.05f);
    // Spawned after the bots moved in this tick: its driver is fresh.
    const BotController::Bot& driver = driverOf(1);
    // A MoveState reset at the spawn position is the fresh state the driver must hold.
    MoveState rest;
    rest.reset(bot.position);
    EXPECT_EQ(driver.state, rest);
    EXPECT_EQ(driver.yaw, bot.yaw);
    EXPECT_EQ(driver.jumpTimer, 2);
    // A retarget timer of 0 makes the first update pick a target, which the next tick confirms by
    // making it nonzero.
    EXPECT_EQ(driver.retargetTimer, 0);
    EXPECT_EQ(bot.stateFlags, 0);
    ticks(1);
    EXPECT_NE(driver.retargetTimer, 0);
}

}  // namespace
