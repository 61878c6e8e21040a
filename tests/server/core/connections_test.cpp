/*
 * Tests of how the server handles connected clients. Each test starts on a freshly started server,
 * joins clients through the fixture, sends them packets or raw datagrams, hands those to the
 * server with deliver, and then checks the server's clients, players and log. Time moves only when
 * a test calls ticks, so silence and timeouts are measured in exact ticks.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

class Connections : public ServerTest {
  protected:
    // Starting in SetUp means every test begins with no clients and the server clock at zero,
    // which the lastHeard checks of 0.0 rely on.
    void SetUp() override { start(); }

    // Gives nullopt both when no Reject arrives and when one fails to parse, so a comparison with
    // an expected reason fails in either case.
    std::optional<std::string> rejectReason(TestClient& client) {
        auto packet = client.receiveType(net::PacketType::Reject);
        net::Reject reject;
        if (!packet || !packet->as(reject)) return std::nullopt;
        return reject.reason;
    }

    // The player's reported position after a state with the given ack.
    void sendState(TestClient& client, uint32_t ack, vec3 position, uint8_t weapon = 0,
                   uint8_t vote = net::kNoVote) {
        net::ClientState state;
        state.ack = ack;
        state.position = position;
        state.weapon = weapon;
        state.vote = vote;
        // All flag bits are set on purpose; the server keeps only the low four, which the movement
        // test checks as 0x0F.
        state.stateFlags = 0xFF;
        client.sendState(state);
        // Handing the packet over at once lets the caller check its effect on the very next line.
        deliver();
    }
};

TEST_F(Connections, HelloIsWelcomedWithSlotModeAndMap) {
    TestClient client(port());
    hello(client, "Ann");
    auto packet = client.receiveType(net::PacketType::Welcome);
    ASSERT_TRUE(packet);
    net::Welcome welcome;
    ASSERT_TRUE(packet->as(welcome));
    EXPECT_EQ(welcome.playerId, 0);
    EXPECT_EQ(welcome.mode, "ffa");
    EXPECT_EQ(welcome.mapSize, server.mapInPlay().encoded.size());
    // The chunk count is the map size divided by 1000, rounded up: a 2500-byte map gives (2500 +
    // 999) / 1000 = 3 chunks.
    EXPECT_EQ(welcome.chunkCount, (server.mapInPlay().encoded.size() + 999) / 1000);
    EXPECT_EQ(welcome.mapRevision, server.mapInPlay().revision);

    const ServerPlayer& p = server.players()[0];
    EXPECT_TRUE(p.active && p.alive && !p.bot);
    EXPECT_EQ(p.name, "Ann");
    EXPECT_EQ(p.look, (std::array<uint8_t, 3>{1, 2, 3}));
    ASSERT_EQ(server.clients().size(), 1u);
    // Its first events: its own join message, then its spawn.
    const auto& events = server.clients()[0].events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "Ann joined");
    EXPECT_EQ(events[1].kind, uint8_t(net::EventKind::Spawn));
    EXPECT_NE(logText().find("[server] Ann joined\n"), std::string::npos);
}

TEST_F(Connections, NamesAreCleaned) {
    struct Case {
        std::string sent;
        std::string kept;
    };
    // In order: cut to 20 characters; only control characters, so the default name; empty, so the
    // default; non-ASCII bytes removed, both bytes of the accented letter and the 0xFF, which
    // leaves "An Bob"; spaces kept and not trimmed.
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrst"},
        {"\x01\x02\x1f\x7f", "player"},
        {"", "player"},
        {"An\xc3\xa9 B\xffob", "An Bob"},
        {" spaced  out ", " spaced  out "},
    };
    for (const Case& c : cases) {
        TestClient client(port());
        hello(client, c.sent);
        ASSERT_FALSE(server.clients().empty());
        // Each hello comes from a new client, so each takes its own slot, and the newest client is
        // last in the list.
        EXPECT_EQ(server.players()[server.clients().back().playerId].name, c.kept);
    }
}

TEST_F(Connections, VersionMismatchIsRejectedButKnownClientIsWelcomedAgain) {
    TestClient stranger(port());
    // An address the server does not know is rejected for protocol 10, while the same protocol
    // from a known address below draws a fresh welcome.
    stranger.sendHello("old", 10);
    deliver();
    EXPECT_EQ(rejectReason(stranger), "version mismatch (server is protocol 11)");
    EXPECT_TRUE(server.clients().empty());

    auto known = join("Ann");
    known->sendHello("other name", 10);
    deliver();
    EXPECT_TRUE(known->receiveType(net::PacketType::Welcome));
    EXPECT_EQ(server.clients().size(), 1u);
    EXPECT_EQ(server.playerCount(), 1u) << "a repeated hello takes no new slot";
    EXPECT_EQ(server.players()[0].name, "Ann");
}

TEST_F(Connections, ShortHelloGetsNoAnswer) {
    TestClient client(port());
    ByteWriter w;
    net::writeHeader(w, net::PacketType::Hello);
    // Protocol 11, then the name, then only two of the three look bytes, so the hello is too short
    // to read.
    w.u16(11);
    w.str("Ann");
    w.u8(1);
    w.u8(2);  // one look byte missing
    client.sendRaw(w.data);
    EXPECT_TRUE(answers(client).empty());
    EXPECT_TRUE(server.clients().empty());
}

TEST_F(Connections, FullServerReplacesLowestBotThenRejects) {
    std::vector<std::unique_ptr<TestClient>> humans;
    for (int i = 0; i < 5; ++i) humans.push_back(join("h" + std::to_string(i)));
    for (int i = 0; i < 27; ++i) server.addBot();
    // Humans hold slots 0 to 4 and the 27 bots fill 5 to 31, so the lowest bot is in slot 5.
    ASSERT_EQ(server.playerCount(), 32u);
    log.str("");

    humans.push_back(join("newcomer"));
    EXPECT_EQ(server.players()[5].name, "newcomer") << "slot 5 held the lowest bot";
    EXPECT_EQ(server.botCount(), 26u);
    EXPECT_EQ(logText().find(" \n"), std::string::npos) << "a replaced bot is not announced";

    // These 26 replace the 26 remaining bots one by one, so the 33rd human finds no bot to
    // replace.
    for (int i = 0; i < 26; ++i) humans.push_back(join("x" + std::to_string(i)));
    ASSERT_EQ(server.botCount(), 0u);
    TestClient late(port());
    hello(late, "late");
    EXPECT_EQ(rejectReason(late), "server full");
}

TEST_F(Connections, StatesMoveThePlayerOnlyAfterTheSpawnIsAcknowledged) {
    auto client = join("Ann");
    const GameServer::Client& c = server.clients().front();
    const ServerPlayer& p = server.players()[c.playerId];
    vec3 spawnedAt = p.position;

    // The join message came before the spawn, so this ack removes it while the position stays
    // where the player spawned.
    sendState(*client, c.spawnEvent - 1, {5, 1, 5});
    EXPECT_EQ(p.position, spawnedAt) << "a state from before the spawn";
    EXPECT_EQ(c.events.size(), 1u) << "but it still acknowledges the join message";

    // Acknowledging the spawn event itself clears both events and lets position, flags and weapon
    // take effect.
    sendState(*client, c.spawnEvent, {5, 1, 5}, 1);
    EXPECT_EQ(p.position, vec3(5, 1, 5));
    EXPECT_EQ(p.stateFlags, 0x0F);
    EXPECT_EQ(p.weapon, 1);
    EXPECT_TRUE(c.events.empty());

    sendState(*client, c.spawnEvent, {6, 1, 6}, 2);
    EXPECT_EQ(p.position, vec3(6, 1, 6));
    // Only the unknown weapon is refused; the position from the same state is still applied.
    EXPECT_EQ(p.weapon, 1) << "weapon 2 does not exist";

    float nan = std::numeric_limits<float>::quiet_NaN();
    // A non-finite coordinate in either packet leaves the position untouched.
    sendState(*client, c.spawnEvent, {nan, 1, 6});
    sendState(*client, c.spawnEvent, {std::numeric_limits<float>::infinity(), 1, 6});
    EXPECT_EQ(p.position, vec3(6, 1, 6));
}

TEST_F(Connections, OldOrRepeatedStatesAreIgnoredEntirely) {
    auto client = join("Ann");
    const GameServer::Client& c = server.clients().front();
    net::ClientState state;
    state.ack = c.spawnEvent;
    state.position = {3, 1, 3};

    state.sequence = 0;  // the first state must count from 1
    client->send(net::PacketType::State, state);
    deliver();
    EXPECT_EQ(c.events.size(), 2u);

    // Going from nothing to 5 is accepted, so sequences need not rise by one.
    state.sequence = 5;
    client->send(net::PacketType::State, state);
    deliver();
    EXPECT_TRUE(c.events.empty());

    // Adds one event, so an ignored ack leaves exactly one waiting.
    server.message("later");
    state.sequence = 5;
    state.ack = c.spawnEvent + 100;
    state.position = {9, 1, 9};
    client->send(net::PacketType::State, state);
    deliver();
    EXPECT_EQ(c.events.size(), 1u) << "a repeated sequence acknowledges nothing";
    EXPECT_EQ(server.players()[c.playerId].position, vec3(3, 1, 3));
}

TEST_F(Connections, ShortStateIsIgnored) {
    auto client = join("Ann");
    const GameServer::Client& c = server.clients().front();
    net::ClientState state;
    state.sequence = 1;
    state.ack = 1000;
    ByteWriter w;
    net::writeHeader(w, net::PacketType::State);
    state.write(w);
    // The full body is 31 bytes, so dropping the last byte gives a body one byte short, which is
    // ignored.
    std::vector<uint8_t> shortState(w.data.begin(), w.data.end() - 1);  // 30-byte body
    client->sendRaw(shortState);
    deliver();
    EXPECT_EQ(c.stateSequence, 0u);
    EXPECT_EQ(c.events.size(), 2u);
    client->sendRaw(w.data);  // the 31-byte twin reads
    deliver();
    EXPECT_EQ(c.stateSequence, 1u);
    EXPECT_TRUE(c.events.empty());
}

TEST_F(Connections, UnknownPacketTypesKeepAClientAlive) {
    auto client = join("Ann");
    // 300 ticks make exactly 5.0 seconds, that is 60 ticks a second.
    ticks(300);
    ASSERT_EQ(server.time(), 5.0);
    // The right header followed by type 99, which the server does not handle, still counts as
    // hearing from the client.
    std::vector<uint8_t> unknown = {'Q', 'V', 'G', '1', 99, 1, 2, 3};
    client->sendRaw(unknown);
    deliver();
    EXPECT_EQ(server.clients().front().lastHeard, 5.0);
}

TEST_F(Connections, ServerPacketTypesEchoedBackDoNotKeepAClientAlive) {
    // An echo service, or a second server, sends our own packets back.
    auto client = join("Ann");
    ticks(300);
    // Seven types, 32 to 38, all delivered together, and none of them moves lastHeard away from
    // 0.0.
    for (uint8_t type = 32; type <= 38; ++type) {
        client->sendRaw({'Q', 'V', 'G', '1', type, 0, 0, 0, 0});
    }
    deliver(7);
    EXPECT_EQ(server.clients().front().lastHeard, 0.0);
    ticks(62);  // the last receives at 6 s and one tick
    EXPECT_TRUE(server.clients().empty()) << "silent but for echoes: timed out";

    // Just outside that range, an unknown type still counts as a sign of life.
    auto other = join("Bob");
    // Each is sent 60 ticks after the last, and lastHeard must follow the clock each time.
    for (uint8_t type : {uint8_t(31), uint8_t(39)}) {
        ticks(60);
        other->sendRaw({'Q', 'V', 'G', '1', type});
        deliver();
        EXPECT_EQ(server.clients().front().lastHeard, server.time()) << int(type);
    }
}

TEST_F(Connections, QueriesDoNotRefreshAConnectedClient) {
    auto client = join("Ann");
    ticks(300);
    // A query from a connected client's own address still leaves lastHeard at 0.0.
    client->sendQuery(7);
    deliver();
    EXPECT_EQ(server.clients().front().lastHeard, 0.0);
}

TEST_F(Connections, SilenceOfMoreThanSixSecondsTimesOut) {
    auto client = join("Ann");
    ASSERT_EQ(server.clients().front().lastHeard, 0.0);
    ticks(6 * int(kTickRate) + 1);  // the last receives at exactly 6 s
    EXPECT_EQ(server.clients().size(), 1u) << "exactly 6 s is not yet silence";
    log.str("");
    // One tick past 6 s removes the client and marks its slot inactive.
    ticks(1);
    EXPECT_TRUE(server.clients().empty());
    EXPECT_EQ(logText(), "[server] Ann timed out\n");
    EXPECT_FALSE(server.players()[0].active);
}

TEST_F(Connections, LeaveFreesTheSlotAndKeepsOthersInOrder) {
    auto a = join("A");
    auto b = join("B");
    auto c = join("C");
    a->sendLeave();
    deliver();
    // Removing A keeps B and C in the order they joined.
    ASSERT_EQ(server.clients().size(), 2u);
    EXPECT_EQ(server.clients()[0].address, b->address());
    EXPECT_EQ(server.clients()[1].address, c->address());
    EXPECT_FALSE(server.players()[0].active);
    EXPECT_EQ(server.clients()[0].events.back().text, "A left");

    // A hello from A's address after leaving is a new join, and it gets slot 0 as the lowest free
    // slot.
    a->sendHello("A again");
    deliver();
    EXPECT_EQ(server.clients().back().playerId, 0) << "the freed slot is given out again";
}

TEST_F(Connections, PacketsFromStrangersAreIgnored) {
    TestClient stranger(port());
    net::ClientState state;
    // Six datagrams in all: state, leave and map request from an unknown address, a wrong header,
    // a header with no type, and an empty one.
    stranger.sendState(state);
    stranger.sendLeave();
    stranger.sendMapRequest(0, server.mapInPlay().revision);
    stranger.sendRaw({'X', 'V', 'G', '1', 2});
    stranger.sendRaw({'Q', 'V', 'G', '1'});
    stranger.sendRaw({});
    EXPECT_TRUE(answers(stranger, 6).empty());
    EXPECT_TRUE(server.clients().empty());
}

TEST_F(Connections, VotesCountOnlyDuringIntermissionAndWithinTheList) {
    auto client = join("Ann");
    const GameServer::Client& c = server.clients().front();
    const ServerPlayer& p = server.players()[c.playerId];
    // Voting for candidate 1 during play is ignored.
    sendState(*client, c.spawnEvent, p.position, 0, 1);
    EXPECT_EQ(p.vote, net::kNoVote) << "no vote during a match";

    server.endMatch(kNoPlayer, 12);
    ASSERT_GE(server.match().candidates.size(), 2u);
    // After endMatch the server is in intermission, and index 1 is inside the candidate list.
    sendState(*client, 0, p.position, 0, 1);
    EXPECT_EQ(p.vote, 1);
    // An index equal to the list size is one past its end, and 255 is far outside it; both leave
    // the vote at 1.
    sendState(*client, 0, p.position, 0, uint8_t(server.match().candidates.size()));
    EXPECT_EQ(p.vote, 1) << "a vote outside the list keeps the previous one";
    sendState(*client, 0, p.position, 0, 255);
    EXPECT_EQ(p.vote, 1);
}

}  // namespace
