/*
 * Checks the game mode registry, which holds "ffa" once however often the built-in modes are
 * registered, matches names by exact case and lets added modes be removed again. It then plays
 * free-for-all rules on a served match with two bots: its limits, the win at the score limit, the
 * point lost on a death without a killer, a draw at time-up and no damage after the end.
 */
#include <gtest/gtest.h>

#include "../core/server_fixture.h"
#include "server/modes/free_for_all.h"

namespace {

TEST(GameModes, RegistryKnowsFfaExactlyOnce) {
    registerBuiltinModes();
    // A second registration must not add "ffa" twice.
    registerBuiltinModes();
    EXPECT_EQ(GameModes::names(), std::vector<std::string>{"ffa"});
    EXPECT_NE(GameModes::create("ffa"), nullptr);
    // Names are matched by exact case, so "FFA" finds nothing.
    EXPECT_EQ(GameModes::create("FFA"), nullptr);
    EXPECT_EQ(GameModes::create(""), nullptr);
}

TEST(GameModes, AddedModeIsTakenOutAgain) {
    registerBuiltinModes();
    GameModes::add("short", [] { return std::make_unique<FreeForAll>(); });
    EXPECT_EQ(GameModes::names(), (std::vector<std::string>{"ffa", "short"}));
    GameModes::remove("short");
    GameModes::remove("none");  // unknown names change nothing
    EXPECT_EQ(GameModes::names(), std::vector<std::string>{"ffa"});
    EXPECT_EQ(GameModes::create("short"), nullptr);
}

class FreeForAllMatch : public ServerTest {
  protected:
    void SetUp() override {
        start();
        server.addBot();
        server.addBot();
    }
};

TEST_F(FreeForAllMatch, SetsLimitsAtMatchStart) {
    EXPECT_EQ(server.match().scoreLimit, 30);
    EXPECT_EQ(server.match().timeLeft, 600);
}

TEST_F(FreeForAllMatch, ThirtiethFragWinsTheMatch) {
    const ServerPlayer& killer = server.players()[0];
    const ServerPlayer& victim = server.players()[1];
    for (int i = 0; i < 30; ++i) {
        ASSERT_FALSE(server.match().intermission) << "ended early at kill " << i;
        // The victim is spawned again before each kill so that it can take the next 100 damage.
        server.spawn(victim, server.map().spawns[0]);
        server.damage(victim, &killer, 100, i % 2 == 0);
    }
    EXPECT_EQ(killer.score, 30);
    EXPECT_TRUE(server.match().intermission);
    EXPECT_EQ(server.match().intermissionLeft, 12);
    // The first bot, players()[0], is the one expected here as "[BOT] Bolt".
    EXPECT_NE(logText().find("[server] match won by [BOT] Bolt\n"), std::string::npos);
}

TEST_F(FreeForAllMatch, DeathsWithoutAKillerCostAPoint) {
    const ServerPlayer& p = server.players()[0];
    server.damage(p, nullptr, 100, false);
    EXPECT_EQ(p.score, -1);
    EXPECT_EQ(p.deaths, 1);
    EXPECT_EQ(server.players()[1].kills, 0);
    // A death without a killer costs a point and starts a 1.5-second respawn timer.
    EXPECT_FLOAT_EQ(p.respawnTimer, 1.5f);
}

TEST_F(FreeForAllMatch, TiedLeadersAtTimeUpDraw) {
    server.addScore(server.players()[0], 4);
    server.addScore(server.players()[1], 4);
    // Less time than one tick, so the single update below runs the clock out with both at 4.
    server.setTimeLeft(0.001f);
    server.update(kTickSeconds);
    EXPECT_TRUE(server.match().intermission);
    EXPECT_NE(logText().find("[server] match ended in a draw\n"), std::string::npos);
}

TEST_F(FreeForAllMatch, KillAfterTheMatchEndedChangesNothing) {
    // Ends the match; the 3 given is read back as intermissionLeft, which the damage must leave
    // unchanged.
    server.endMatch(kNoPlayer, 3);
    server.damage(server.players()[1], &server.players()[0], 200, false);
    EXPECT_TRUE(server.players()[1].alive) << "no damage during the intermission";
    EXPECT_EQ(server.match().intermissionLeft, 3);
}

}  // namespace
