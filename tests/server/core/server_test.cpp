/*
 * Each test starts a GameServer through the ServerTest fixture and checks start-up, its failures,
 * slot lookup and the ways the server stops. A pending update restarts an empty server at once,
 * waits for the match and its intermission to end while humans play, and restarts mid-match once
 * the last human leaves. Tests drive update, step or run by hand and read what the server wrote to
 * cout, which the fixture captures.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

class Server : public ServerTest {};

// The bot count is capped at 31 while the log line keeps the 40 that were asked for; "port 0" is
// the configured port, not the one the socket bound.
TEST_F(Server, StartLogsOneLineAndCapsBots) {
    start("arena", 40);
    EXPECT_EQ(server.botCount(), 31u);
    EXPECT_EQ(logText(),
              "[server] 'test server' on port 0, mode ffa, map arena (73 boxes, 0 solids, "
              "0 props), 40 bots\n");
    EXPECT_TRUE(server.running());
    // A fresh match starts with 600 seconds on its clock.
    EXPECT_EQ(server.match().timeLeft, 600);
}

// A negative count makes no bots, yet the log echoes the number unchanged.
TEST_F(Server, NegativeBotCountAddsNone) {
    start("arena", -3);
    EXPECT_EQ(server.playerCount(), 0u);
    EXPECT_NE(logText().find(", -3 bots\n"), std::string::npos);
}

// Each case starts its own GameServer, so a failure does not depend on the fixture's server; the
// mode name is matched case by case, so "FFA" is refused with the list of modes.
TEST_F(Server, StartFailures) {
    struct Case {
        std::string mode;
        std::string map;
        std::string error;
    };
    const Case cases[] = {
        {"FFA", "arena", "unknown game mode 'FFA' (available: ffa)"},
        {"ffa", "nowhere/x.map", "cannot open 'nowhere/x.map'"},
    };
    for (const Case& c : cases) {
        GameServer fresh;
        ServerConfig settings = config(c.map);
        settings.mode = c.mode;
        std::string error;
        EXPECT_FALSE(fresh.start(settings, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Server, PortInUseFailsWithTheBindError) {
    start();
    GameServer second;
    ServerConfig settings = config();
    settings.port = port();
    std::string error;
    EXPECT_FALSE(second.start(settings, error));
    // rfind from position 0 returning 0 is a prefix check: only the start of the bind error is
    // fixed.
    EXPECT_EQ(error.rfind("bind: ", 0), 0u) << error;
}

TEST_F(Server, RandomFirstMapComesFromTheRotation) {
    // An empty map name makes the server pick one from its rotation; the first map in play has
    // revision 1.
    start("");
    auto names = server.rotation();
    EXPECT_NE(std::find(names.begin(), names.end(), server.map().name), names.end());
    EXPECT_EQ(server.mapInPlay().revision, 1);
}

TEST_F(Server, PlayerLookupByIdAndSlotState) {
    start();
    // With one bot, slot 0 is taken and slot 1 is free; ids 32 and 255 lie past the slots and also
    // give null.
    server.addBot();
    EXPECT_EQ(server.player(0), &server.players()[0]);
    EXPECT_EQ(server.player(1), nullptr) << "a free slot";
    EXPECT_EQ(server.player(32), nullptr);
    EXPECT_EQ(server.player(255), nullptr);
}

// With only a bot on, one update both clears running and sets restarting, and no announcement is
// logged because no human would see it.
TEST_F(Server, PendingUpdateRestartsAnEmptyServerAtOnce) {
    start();
    server.addBot();
    std::atomic<bool> updateReady{true};
    server.watchUpdates(updateReady);
    server.update(kTickSeconds);
    EXPECT_TRUE(server.restarting());
    EXPECT_FALSE(server.running());
    EXPECT_EQ(logText().find("Update ready"), std::string::npos) << "nobody to tell";
}

TEST_F(Server, PendingUpdateWaitsForTheEndOfTheMatchWhenHumansPlay) {
    start();
    auto client = join("Ann");
    std::atomic<bool> updateReady{true};
    server.watchUpdates(updateReady);
    // Ten updates with a human on do not restart, and the announcement sits in the client's events
    // once, not once per update.
    for (int i = 0; i < 10; ++i) server.update(kTickSeconds);
    EXPECT_FALSE(server.restarting());
    size_t announcements = 0;
    for (const net::Event& e : server.clients().front().events) {
        announcements += e.text == "Update ready: the server restarts when this match is over";
    }
    EXPECT_EQ(announcements, 1u);

    // After the match ends with a 12 s intermission, the server stops about 12 × kTickRate updates
    // later and stays in intermission; the 1000 cap only ends a loop that would otherwise never
    // stop.
    server.endMatch(kNoPlayer, 12);
    int tickCount = 0;
    while (server.running() && tickCount < 1000) {
        server.update(kTickSeconds);
        ++tickCount;
    }
    EXPECT_NEAR(tickCount, 12 * int(kTickRate), 1);
    EXPECT_TRUE(server.restarting());
    EXPECT_TRUE(server.match().intermission) << "the next match is not started";
}

TEST_F(Server, LastHumanLeavingWithUpdatePendingRestartsMidMatch) {
    start();
    auto client = join("Ann");
    server.addBot();
    std::atomic<bool> updateReady{true};
    server.watchUpdates(updateReady);
    server.update(kTickSeconds);
    EXPECT_TRUE(server.running());
    // Dropping client 0 leaves only the bot, so the next update restarts though the match is still
    // on.
    server.dropClient(0, "left", DisconnectReason::Left);
    server.update(kTickSeconds);
    EXPECT_TRUE(server.restarting());
    EXPECT_FALSE(server.running());
}

TEST_F(Server, TheTickSeesTheUpdaterRaiseItsFlag) {
    start();
    std::atomic<bool> updateReady{false};
    server.watchUpdates(updateReady);
    ticks(3);
    EXPECT_TRUE(server.running());
    // The flag is read on every step, so raising it after watchUpdates is seen by the very next
    // tick.
    updateReady = true;  // as the updater's thread does once a release is in place
    ticks(1);
    EXPECT_TRUE(server.restarting());
    EXPECT_FALSE(server.running());
}

TEST_F(Server, RunEndsInTheTickThatFindsAnUpdateReadyOnAnEmptyServer) {
    start();
    std::atomic<bool> updateReady{true};
    server.watchUpdates(updateReady);
    // The flag is already up and nobody plays, so run ends after tick 1.
    server.run();
    EXPECT_TRUE(server.restarting());
    EXPECT_EQ(server.tick(), 1u) << "no wait beyond the tick itself";
}

TEST_F(Server, RunWithRunningClearedClosesTheSocketAndLogsStopped) {
    start();
    auto client = join("Ann");
    // Running is cleared before run: no tick is played, yet run still closes the socket, leaving
    // handle -1, and logs that it stopped.
    server.stop();  // as a signal would
    server.run();
    EXPECT_EQ(server.socket().handle, -1);
    EXPECT_NE(logText().find("[server] stopped\n"), std::string::npos);
    EXPECT_EQ(server.tick(), 0u) << "the loop does not start once running is false";
}

}  // namespace
