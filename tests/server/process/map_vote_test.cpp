// A whole match cycle with two voting clients on loopback, in one process: a
// match of one second, the intermission and the next map. The server's ticks are
// run here without sleeping, so twelve seconds of intermission pass at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "server/core/game_server.h"
#include "server/modes/free_for_all.h"
#include "server/process/server_harness.h"

namespace {

// Captures what is written to std::cout while it lives.
class CapturedOutput {
  public:
    CapturedOutput() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(previous_); }
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::streambuf* previous_;
};

// The newest snapshot waiting for the client, if any.
std::optional<net::Snapshot> latestSnapshot(TestClient& client) {
    std::optional<net::Snapshot> latest;
    while (std::optional<Packet> p = client.receive(0)) {
        net::Snapshot s;
        if (p->type == net::PacketType::Snapshot && p->as(s)) latest = s;
    }
    return latest;
}

// A mode registered for one test only: the registry is shared by the whole
// program, and other tests (the usage text) list what it holds.
class ScopedMode {
  public:
    ScopedMode(std::string name, GameModes::Factory factory) : name_(std::move(name)) {
        GameModes::add(name_, std::move(factory));
    }
    ~ScopedMode() { GameModes::remove(name_); }

  private:
    std::string name_;
};

TEST(MatchCycle, VotedCandidateIsTheNextMap) {
    ScopedMode quick("quick", [] {
        auto mode = std::make_unique<FreeForAll>();
        mode->timeLimit = 1;
        return mode;
    });
    TempFolder maps;
    ServerConfig config;
    config.port = 0;
    config.quiet = false;
    config.mode = "quick";
    config.map = "arena";
    config.maps = maps.path().string();
    config.props = QV_SOURCE_DIR "/assets/props";
    config.bots = 2;

    CapturedOutput log;
    GameServer server;
    std::string error;
    ASSERT_TRUE(server.start(config, error)) << error;
    uint8_t firstRevision = server.mapInPlay().revision;

    TestClient a(server.socket().localPort());
    TestClient b(server.socket().localPort());
    a.sendHello("A");
    b.sendHello("B");

    // Both keep sending states, so neither times out during the long intermission;
    // once they have seen the candidates they vote for the last one.
    std::vector<std::string> seen;
    std::optional<net::Snapshot> inIntermission;
    std::optional<net::Snapshot> afterwards;
    for (uint64_t i = 0; i < kTickRate * 20 && !afterwards; ++i) {
        net::ClientState state;
        if (!seen.empty()) state.vote = uint8_t(seen.size() - 1);
        a.sendState(state);
        b.sendState(state);
        server.step();
        std::optional<net::Snapshot> s = latestSnapshot(a);
        latestSnapshot(b);
        if (!s) continue;
        if (s->intermission && seen.empty()) {
            for (const net::VoteCandidate& c : s->candidates) seen.push_back(c.name);
        }
        if (s->intermission && !s->candidates.empty() && s->candidates.back().votes == 2) {
            inIntermission = s;
        }
        if (!s->intermission && s->mapRevision != firstRevision) afterwards = s;
    }
    ASSERT_FALSE(seen.empty()) << "no intermission with candidates";
    EXPECT_LE(seen.size(), 4u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "arena"), 0);
    ASSERT_TRUE(inIntermission) << "the two votes were never counted";
    ASSERT_TRUE(afterwards) << "no next match";

    EXPECT_EQ(server.map().name, seen.back());
    EXPECT_EQ(afterwards->mapRevision, uint8_t(firstRevision + 1));
    EXPECT_NE(log.text().find("[server] next map: " + seen.back() + " (voted)\n"),
              std::string::npos)
        << log.text();
    server.socket().close();
}

}  // namespace
