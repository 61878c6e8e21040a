// The real qv-server, started as a program on a loopback port and driven
// through UDP with test clients.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <set>

#include "server/process/server_harness.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"
#include "shared/map/prop_library.h"

namespace {

using e2e::after;
using e2e::findMessage;
using e2e::findPlayer;
using e2e::RunningServer;
using e2e::secondsUntil;

using e2e::encoded;
using e2e::servedMap;

// Runs the whole start-and-stop cycle once per signal, each time with a fresh server, so that both
// SIGINT and SIGTERM must end with exit status 0 and no terminating signal. Standard output is
// compared as a whole, so any added or reordered log line breaks the test.
TEST(ServerProcess, LogsStartupLineAndStopsCleanlyOnSignal) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        RunningServer server;
        ASSERT_TRUE(server.start({"--map", "arena", "--bots", "3", "--name", "NAME"}));
        // start() waits only for the start-up line's beginning and for a query answer; waiting for
        // its end makes sure the complete line is on standard output before the signal arrives.
        ASSERT_TRUE(server.process->waitForOutput(" bots\n"));
        ProcessResult result = server.stop(signal);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0);
        // The port in the expected text is the one start() picked on this run, so the line is
        // built at run time.
        EXPECT_EQ(result.out, "[server] 'NAME' on port " + std::to_string(server.port) +
                                  ", mode ffa, map arena (73 boxes, 0 solids, 0 props), 3 bots\n"
                                  "[server] admin socket qv-admin.sock\n"
                                  "[server] stopped\n");
    }
}

// Each case must exit with status 1, write a stderr line that begins "Cannot start the server: ",
// and never print the "[server] '" start-up line.
TEST(ServerProcess, StartFailuresExitWithStatusOneAndTheReason) {
    TempFolder folder;
    std::string badMap = (folder / "broken.map").string();
    // Writes a file that is not a map and takes the expected error from the loader itself, so the
    // test follows the loader's wording instead of copying it.
    std::ofstream(badMap) << "this is no map\n";
    MapDef unused;
    std::string loaderError;
    ASSERT_FALSE(loadMapFile(badMap, unused, loaderError));

    // The holder keeps a system-chosen port bound for the whole test. Every case passes that taken
    // port, so the first two cases show that bad mode and map arguments are reported before any
    // bind is tried.
    UdpSocket holder;
    ASSERT_TRUE(holder.open(0, nullptr));
    std::string takenPort = std::to_string(holder.localPort());

    struct Case {
        std::vector<std::string> args;
        std::string errorStart;
        bool wholeLine;
    };
    std::string props = QV_SOURCE_DIR "/assets/props";
    // Puts maps and the admin socket inside the temporary folder and takes props from the source
    // tree; runProcess adds none of RunningServer's defaults, so these must be given here.
    std::vector<std::string> common{"--maps",
                                    folder.path().string(),
                                    "--props",
                                    props,
                                    "--no-update",
                                    "--admin-socket",
                                    (folder / "qv-admin.sock").string()};
    // wholeLine true means stderr must equal the line exactly; the bind case checks only the
    // prefix, because the text after "bind: " comes from the system.
    const Case cases[] = {
        {{"--mode", "x", "--port", takenPort}, "unknown game mode 'x' (available: ffa)", true},
        {{"--map", badMap, "--port", takenPort}, loaderError, true},
        {{"--map", "arena", "--port", takenPort}, "bind: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorStart);
        std::vector<std::string> args = common;
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult result = runProcess(QV_SERVER_EXE, args, "", 20);
        EXPECT_EQ(result.status, 1);
        std::string expected = "Cannot start the server: " + c.errorStart;
        if (c.wholeLine) {
            EXPECT_EQ(result.err, expected + "\n");
        } else {
            // rfind with position 0 only tries a match at index 0, so this is a starts-with check.
            EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
        }
        EXPECT_EQ(result.out.find("[server] '"), std::string::npos);
    }
}

// One server for the tests that only look and do not fill it up.
class RunningArena : public ::testing::Test {
  protected:
    // One server for the whole suite. On a failed start server_ is left null, so each test then
    // stops in SetUp with a clear message instead of using a null pointer.
    static void SetUpTestSuite() {
        server_ = new RunningServer;
        if (!server_->start({"--map", "arena", "--bots", "3", "--name", "NAME"})) {
            delete server_;
            server_ = nullptr;
        }
    }
    // server_ is null when the start failed; stop() sends SIGTERM by default.
    static void TearDownTestSuite() {
        if (server_) server_->stop();
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(server_, nullptr) << "the server did not start"; }

    uint16_t port() const { return server_->port; }

    // Shared by every test in the suite, so tests send a leave for what they join, and count
    // checks allow for other tests' players.
    static RunningServer* server_;
};

RunningServer* RunningArena::server_ = nullptr;

TEST_F(RunningArena, QueryFromUnknownAddressGetsServerInfoWithItsToken) {
    // The --version output is the release text plus a newline, which is compared with the release
    // field at the end.
    std::string release = runProcess(QV_SERVER_EXE, {"--version"}).out;
    TestClient asker(port());
    // Sent from an address the server has not seen; the token must come back unchanged in the
    // ServerInfo reply.
    asker.sendQuery(0xA1B2C3D4);
    std::optional<Packet> reply = asker.receiveType(net::PacketType::ServerInfo);
    ASSERT_TRUE(reply);
    net::ServerInfo info;
    ASSERT_TRUE(reply->as(info));
    EXPECT_EQ(info.token, 0xA1B2C3D4u);
    EXPECT_EQ(info.protocol, net::kProtocolVersion);
    EXPECT_EQ(info.name, "NAME");
    EXPECT_EQ(info.mode, "ffa");
    EXPECT_EQ(info.map, "arena");
    EXPECT_EQ(info.bots, 3);
    EXPECT_GE(info.players, 3);  // other tests' players may still be leaving
    EXPECT_EQ(info.maxPlayers, 32);
    EXPECT_GT(info.timeLeft, 500);
    EXPECT_LE(info.timeLeft, 600);
    EXPECT_EQ(info.release + "\n", release);
}

TEST_F(RunningArena, QueryWithoutTokenGetsNoAnswer) {
    TestClient asker(port());
    // Only the packet header with the Query type, without the token a query carries; the server
    // must drop it silently.
    asker.sendRaw({'Q', 'V', 'G', '1', uint8_t(net::PacketType::Query)});
    asker.sendQuery(7);
    // Datagrams are handled in order, so the first answer belongs to the good query.
    std::optional<Packet> reply = asker.receive();
    ASSERT_TRUE(reply);
    net::ServerInfo info;
    ASSERT_TRUE(reply->as(info));
    EXPECT_EQ(info.token, 7u);
    // Nor does it come later: the next answer is that of the next query.
    asker.sendQuery(8);
    reply = asker.receive();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->as(info));
    EXPECT_EQ(info.token, 8u);
}

TEST_F(RunningArena, HelloIsWelcomedThenJoinMessageAndSpawnArriveInSnapshots) {
    TestClient client(port());
    net::Welcome welcome;
    ASSERT_TRUE(e2e::join(client, "Ann", welcome));
    // The welcome is checked against what the server should send for arena: the built-in map plus
    // its props' collision, encoded.
    std::vector<uint8_t> mapBytes = encoded(servedMap("arena"));
    EXPECT_GE(welcome.playerId, 3);  // slots 0 to 2 hold the bots
    EXPECT_LT(welcome.playerId, 32);
    EXPECT_EQ(welcome.mode, "ffa");
    EXPECT_EQ(welcome.mapSize, mapBytes.size());
    // Chunks of 1000 bytes, rounded up: 2500 bytes would give (2500 + 999) / 1000 = 3 chunks.
    EXPECT_EQ(welcome.chunkCount, (mapBytes.size() + 999) / 1000);
    EXPECT_EQ(welcome.mapRevision, 1);

    // Accepts the first snapshot after the welcome, whatever it holds.
    std::optional<net::Snapshot> snapshot = e2e::snapshotWhere(client, [](auto&) { return true; });
    ASSERT_TRUE(snapshot);
    const net::Event* joined = findMessage(*snapshot, "Ann joined");
    const net::Event* spawn = e2e::findEvent(*snapshot, [&](const net::Event& e) {
        return e.kind == uint8_t(net::EventKind::Spawn) && e.who == welcome.playerId;
    });
    ASSERT_NE(joined, nullptr);
    ASSERT_NE(spawn, nullptr);
    // Event ids grow in the order events are made, so the join message must come before the spawn.
    EXPECT_LT(joined->id, spawn->id);
    EXPECT_EQ(snapshot->mapRevision, 1);
    const net::SnapshotPlayer* me = findPlayer(*snapshot, welcome.playerId);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->flags & net::kSnapshotAliveFlag, net::kSnapshotAliveFlag);
    EXPECT_EQ(me->flags & net::kSnapshotBotFlag, 0);
    // The client has sent no state yet, so the reported position must be exactly where the spawn
    // put it.
    EXPECT_EQ(me->position, spawn->origin);
    EXPECT_EQ(me->health, 100);
    client.sendLeave();
}

TEST_F(RunningArena, HelloWithAnotherProtocolIsRejected) {
    TestClient client(port());
    client.sendHello("Old", net::kProtocolVersion - 1);
    std::optional<Packet> reply = client.receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->type, net::PacketType::Reject);
    net::Reject reject;
    ASSERT_TRUE(reply->as(reject));
    EXPECT_EQ(reject.reason, "version mismatch (server is protocol 11)");
}

TEST_F(RunningArena, EventsRepeatUntilAcknowledgedAndPositionsWaitForTheSpawn) {
    TestClient client(port());
    net::Welcome welcome;
    ASSERT_TRUE(e2e::join(client, "Acker", welcome));
    uint32_t joinedId = 0;
    uint32_t spawnId = 0;
    vec3 spawnPoint;
    // Nothing is acknowledged yet: two snapshots in a row carry the same events.
    for (int i = 0; i < 2; ++i) {
        std::optional<net::Snapshot> s = e2e::snapshotWhere(client, [&](const net::Snapshot& s) {
            return findMessage(s, "Acker joined") != nullptr;
        });
        ASSERT_TRUE(s) << "snapshot " << i;
        const net::Event* spawn = e2e::findEvent(*s, [&](const net::Event& e) {
            return e.kind == uint8_t(net::EventKind::Spawn) && e.who == welcome.playerId;
        });
        ASSERT_NE(spawn, nullptr);
        // On the second pass the ids must be the same as on the first, which shows the events were
        // sent again rather than made anew.
        EXPECT_TRUE(i == 0 ||
                    (findMessage(*s, "Acker joined")->id == joinedId && spawn->id == spawnId));
        joinedId = findMessage(*s, "Acker joined")->id;
        spawnId = spawn->id;
        spawnPoint = spawn->origin;
    }

    // Acknowledging the join message but not the spawn: the message goes, the
    // reported position is ignored.
    net::ClientState early;
    early.ack = joinedId;
    // A moved position reported before the spawn is acknowledged; the server must keep reporting
    // the spawn point.
    early.position = spawnPoint + vec3{5, 0, 0};
    client.sendState(early);
    // Waits for the first snapshot in which the acknowledgement has taken effect.
    std::optional<net::Snapshot> s = e2e::snapshotWhere(
        client, [&](const net::Snapshot& s) { return findMessage(s, "Acker joined") == nullptr; });
    ASSERT_TRUE(s);
    EXPECT_NE(e2e::findEvent(*s, [&](const net::Event& e) { return e.id == spawnId; }), nullptr);
    ASSERT_NE(findPlayer(*s, welcome.playerId), nullptr);
    EXPECT_EQ(findPlayer(*s, welcome.playerId)->position, spawnPoint);

    // Acknowledging the spawn: the position counts and no event up to the ack comes back.
    net::ClientState acked;
    acked.ack = spawnId;
    acked.position = spawnPoint + vec3{0, 0, 7};
    client.sendState(acked);
    s = e2e::snapshotWhere(client, [&](const net::Snapshot& s) {
        const net::SnapshotPlayer* me = findPlayer(s, welcome.playerId);
        return me && me->position == acked.position;
    });
    ASSERT_TRUE(s);
    // Checks up to three snapshots; the loop ends early if one does not arrive.
    for (int i = 0; i < 3 && s; ++i) {
        // The ack is cumulative, so every event id up to spawnId must be gone.
        for (const net::Event& e : s->events) EXPECT_GT(e.id, spawnId);
        s = e2e::snapshotWhere(client, [](auto&) { return true; });
    }
    client.sendLeave();
}

TEST_F(RunningArena, RosterListsBotsOnceASecondAndSnapshotsComeAtThirtyHertz) {
    TestClient client(port());
    net::Welcome welcome;
    ASSERT_TRUE(e2e::join(client, "Counter", welcome));

    std::optional<Packet> packet = client.receiveType(net::PacketType::Roster);
    ASSERT_TRUE(packet);
    net::Roster roster;
    ASSERT_TRUE(packet->as(roster));
    std::map<uint8_t, std::string> names;
    for (const net::RosterEntry& e : roster.players) names[e.id] = e.name;
    EXPECT_EQ(names[0], "[BOT] Bolt");
    EXPECT_EQ(names[1], "[BOT] Nova");
    EXPECT_EQ(names[2], "[BOT] Pixel");
    EXPECT_EQ(names[welcome.playerId], "Counter");

    // Rates in the server's own time, which every snapshot carries: a busy machine
    // stretches the wall clock, not the ticks. The wall-clock bound only stops a hang.
    std::vector<uint32_t> snapshotTimes;
    std::vector<uint32_t> rosterTimes;  // of the snapshot sent in the same tick, just before
    // Collects at least 61 snapshots (60 intervals) and two rosters, or gives up after 30 s of
    // wall-clock time.
    for (auto deadline = after(30);
         (snapshotTimes.size() < 61 || rosterTimes.size() < 2) && secondsUntil(deadline) > 0;) {
        std::optional<Packet> p = client.receive(secondsUntil(deadline));
        if (!p) break;
        net::Snapshot s;
        if (p->type == net::PacketType::Snapshot && p->as(s)) snapshotTimes.push_back(s.time);
        // A roster that arrives before any snapshot cannot be given a server time, so it is
        // skipped.
        if (p->type == net::PacketType::Roster && !snapshotTimes.empty()) {
            rosterTimes.push_back(snapshotTimes.back());
        }
    }
    ASSERT_GE(snapshotTimes.size(), 61u);
    ASSERT_GE(rosterTimes.size(), 2u);
    // Every second tick of 1/60 s: 33 or 34 ms apart, give or take the rounding to ms.
    for (size_t i = 1; i < snapshotTimes.size(); ++i) {
        // With ticks at 1000/60 ms, snapshot times such as 1000, 1033, 1067 give steps of 33 and
        // then 34; the bounds leave one more millisecond on each side.
        uint32_t step = snapshotTimes[i] - snapshotTimes[i - 1];
        EXPECT_GE(step, 32u) << "snapshot " << i;
        EXPECT_LE(step, 35u) << "snapshot " << i;
    }
    // Every 60th tick: on whole seconds of server time, one second apart.
    for (size_t i = 0; i < rosterTimes.size(); ++i) {
        // The roster's server time must be a whole number of seconds, and consecutive rosters
        // exactly 1000 ms apart.
        EXPECT_EQ(rosterTimes[i] % 1000, 0u) << "roster " << i;
        if (i > 0) {
            EXPECT_EQ(rosterTimes[i] - rosterTimes[i - 1], 1000u) << "roster " << i;
        }
    }
    client.sendLeave();
}

TEST_F(RunningArena, LeavingIsAnnouncedToTheOthers) {
    TestClient stays(port());
    TestClient goes(port());
    ASSERT_TRUE(e2e::join(stays, "Stays"));
    ASSERT_TRUE(e2e::join(goes, "Goes"));
    goes.sendLeave();
    EXPECT_TRUE(e2e::snapshotWhere(
        stays, [](const net::Snapshot& s) { return findMessage(s, "Goes left") != nullptr; }));
    stays.sendLeave();
}

TEST_F(RunningArena, SilentClientTimesOutAfterSixSeconds) {
    TestClient talker(port());
    TestClient silent(port());
    ASSERT_TRUE(e2e::join(talker, "Talker"));
    ASSERT_TRUE(e2e::join(silent, "Quiet"));
    // Measured in the server time of the talker's snapshots, from the one that first
    // tells of the join to the one that tells of the timeout. The talker acknowledges
    // what it has seen, so its snapshots always have room for new events.
    std::optional<uint32_t> joinedAt;
    std::optional<uint32_t> timedOutAt;
    net::ClientState state;
    for (auto deadline = after(40); !timedOutAt && secondsUntil(deadline) > 0;) {
        // With a 1 s wait, even a missed snapshot still leads to a state being sent below, which
        // keeps the talker from timing out as well.
        std::optional<Packet> p = talker.receiveType(net::PacketType::Snapshot, 1.0);
        net::Snapshot s;
        if (!p || !p->as(s)) {
            talker.sendState(state);
            continue;
        }
        if (!joinedAt && findMessage(s, "Quiet joined")) joinedAt = s.time;
        if (joinedAt && findMessage(s, "Quiet timed out")) timedOutAt = s.time;
        // The ack is the highest event id seen so far, which acknowledges every earlier event too.
        for (const net::Event& e : s.events) state.ack = std::max(state.ack, e.id);
        talker.sendState(state);
    }
    ASSERT_TRUE(joinedAt) << "the talker never heard of the join";
    ASSERT_TRUE(timedOutAt) << "no timeout announced";
    // Six seconds, give or take the tick of the hello and the snapshot's own tick.
    EXPECT_GE(*timedOutAt - *joinedAt, 5950u);
    EXPECT_LE(*timedOutAt - *joinedAt, 6100u);
    // The talker kept itself connected with its states.
    EXPECT_TRUE(e2e::snapshotWhere(talker, [](auto&) { return true; }));
    talker.sendLeave();
}

TEST(ServerProcess, FullServerReplacesLowestBotThenRejects) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--bots", "2"}));
    std::vector<std::unique_ptr<TestClient>> clients;
    std::set<uint8_t> ids;
    // All 32 clients share one address; the harness passes --max-per-address 0, so that limit does
    // not stop them.
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<TestClient>(server.port));
        net::Welcome welcome;
        ASSERT_TRUE(e2e::join(*clients.back(), "P" + std::to_string(i), welcome)) << i;
        ids.insert(welcome.playerId);
        // The first 30 fill the free slots; then the bots' slots go, lowest first.
        if (i >= 30) {
            // With two bots in slots 0 and 1, client 30 must get slot 0 and client 31 slot 1.
            EXPECT_EQ(welcome.playerId, i - 30);
        }
    }
    // 32 distinct ids: no slot was handed out twice.
    EXPECT_EQ(ids.size(), 32u);

    TestClient extra(server.port);
    extra.sendHello("Extra");
    std::optional<Packet> reply = extra.receiveType(net::PacketType::Reject);
    ASSERT_TRUE(reply);
    net::Reject reject;
    ASSERT_TRUE(reply->as(reject));
    EXPECT_EQ(reject.reason, "server full");

    extra.sendQuery(3);
    std::optional<Packet> info = extra.receiveType(net::PacketType::ServerInfo);
    ASSERT_TRUE(info);
    net::ServerInfo parsed;
    ASSERT_TRUE(info->as(parsed));
    // Both bots have been replaced, so the server reports 32 players and no bots.
    EXPECT_EQ(parsed.players, 32);
    EXPECT_EQ(parsed.bots, 0);
}

TEST(ServerProcess, MapDownloadRebuildsTheMapWithItsPropCollision) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "depot"}));
    TestClient client(server.port);
    net::Welcome welcome;
    ASSERT_TRUE(e2e::join(client, "Loader", welcome));
    // More than one chunk is needed, or the last chunk would also be the first.
    ASSERT_GT(welcome.chunkCount, 1);

    // A request past the end and one for another revision go unanswered: the first
    // chunk that arrives is the good request's.
    client.sendMapRequest(welcome.chunkCount, welcome.mapRevision);
    client.sendMapRequest(0, uint8_t(welcome.mapRevision + 1));
    client.sendMapRequest(welcome.chunkCount - 1, welcome.mapRevision);
    std::optional<Packet> first = client.receiveType(net::PacketType::MapChunk);
    ASSERT_TRUE(first);
    net::MapChunk last;
    ASSERT_TRUE(first->as(last));
    // Datagrams are handled in order, so the last chunk arriving first shows that the two bad
    // requests got no answer.
    EXPECT_EQ(last.index, welcome.chunkCount - 1);

    // An empty vector marks a chunk not yet received.
    std::vector<std::vector<uint8_t>> chunks(welcome.chunkCount);
    size_t missing = chunks.size();
    for (auto deadline = after(30); missing > 0 && secondsUntil(deadline) > 0;) {
        // Ask again for what is still missing; lost answers are simply asked for again.
        for (uint16_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i].empty()) client.sendMapRequest(i, welcome.mapRevision);
        }
        // Reads chunks until 0.3 s of silence ends this round, then asks again for what is still
        // missing.
        while (std::optional<Packet> p = client.receiveType(net::PacketType::MapChunk, 0.3)) {
            net::MapChunk chunk;
            ASSERT_TRUE(p->as(chunk));
            ASSERT_LT(chunk.index, chunks.size());
            EXPECT_EQ(chunk.chunkCount, welcome.chunkCount);
            EXPECT_EQ(chunk.mapRevision, welcome.mapRevision);
            // Only the first nonempty copy of a chunk lowers the count; duplicates from repeated
            // requests just overwrite it.
            if (chunks[chunk.index].empty() && !chunk.bytes.empty()) --missing;
            chunks[chunk.index] = chunk.bytes;
            if (missing == 0) break;
        }
    }
    ASSERT_EQ(missing, 0u);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Every chunk but the last holds 1000 bytes, and the last holds the rest: a 2500-byte map
        // gives a last chunk of 2500 - 2000 = 500 bytes.
        EXPECT_EQ(chunks[i].size(), i + 1 < chunks.size() ? 1000u : welcome.mapSize - 1000 * i);
        bytes.insert(bytes.end(), chunks[i].begin(), chunks[i].end());
    }
    ASSERT_EQ(bytes.size(), welcome.mapSize);

    MapDef decoded;
    ByteReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.deserialize(reader));
    MapDef expected = servedMap("depot");
    MapDef bare;
    makeBuiltinMap("depot", bare);
    EXPECT_EQ(decoded.boxes.size(), 18u);
    // More solids than the bare built-in map shows that the server added the props' collision
    // before sending.
    EXPECT_GT(decoded.solids.size(), bare.solids.size());  // the props' collision came along
    // The decoded map must equal servedMap("depot") built locally from the same props.
    EXPECT_TRUE(decoded == expected);
}

}  // namespace
