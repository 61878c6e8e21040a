// What the GameServer says about who plays, as a real HTTP listener on loopback
// receives it: Allocated while humans play and Ready again when the last has
// left, the number as a label and a counter, each call at most once an interval
// and only when its value changed, failed calls tried again, and none of it
// ever holding up the game.

#include <gtest/gtest.h>

#include <initializer_list>

#include "server/hosting/agones_client.h"
#include "server/hosting/sidecar.h"
#include "server/hosting/stepped_waits.h"
#include "server/process/server_harness.h"

namespace {

using hosting_test::kPatienceSeconds;
using hosting_test::LogLines;
using hosting_test::SteppedWaits;

// The players are looked at every interval (1 s), health every second interval.
constexpr AgonesTimings kTimings{2.0, 1.0, 0.5, 1.0};
const std::string kAllocate = "POST /allocate";
const std::string kReady = "POST /ready";
const std::string kLabel = "PUT /metadata/label";
const std::string kCounter = "PATCH /v1beta1/counters/players";

std::string labelBody(int humans) {
    return "{\"key\": \"qv.players\", \"value\": \"" + std::to_string(humans) + "\"}";
}
std::string counterBody(int humans) {
    return "{\"count\": " + std::to_string(humans) + "}";
}

// A client that has said ready to a listening sidecar and waits for its first interval.
struct ReadyClient {
    explicit ReadyClient(FakeSidecar& sidecar)
        : client(
              sidecar.port, [this](const std::string& l) { log.add(l); }, kTimings,
              waits.function()) {
        client.start();
        EXPECT_EQ(waits.awaitWait(1), kTimings.playersInterval);
    }
    ~ReadyClient() {
        waits.finish();
        client.stop();
    }
    // One interval passes; returns once the client waits for the next.
    void interval() {
        waits.pass();
        ASSERT_EQ(waits.awaitWait(++waited), kTimings.playersInterval);
    }

    LogLines log;
    SteppedWaits waits;
    AgonesClient client;
    size_t waited = 1;
};

TEST(AgonesPlayers, FirstHumanAllocatesLastLeaveSaysReadyAndBurstsMakeOneCallAnInterval) {
    FakeSidecar sidecar;
    sidecar.listen();
    ReadyClient ready(sidecar);
    struct Step {
        std::initializer_list<size_t> humansDuring;  // set one after another within the interval
        size_t allocates;                            // calls so far
        size_t readies;                              // calls so far, the first ready included
        std::vector<std::string> labels;             // bodies so far
    };
    const Step steps[] = {
        {{}, 0, 1, {labelBody(0)}},  // the count is set at once, before anybody joins
        {{0, 0}, 0, 1, {labelBody(0)}},
        {{1}, 1, 1, {labelBody(0), labelBody(1)}},
        {{2, 3}, 1, 1, {labelBody(0), labelBody(1), labelBody(3)}},
        {{0, 4}, 1, 1, {labelBody(0), labelBody(1), labelBody(3), labelBody(4)}},
        {{0}, 1, 2, {labelBody(0), labelBody(1), labelBody(3), labelBody(4), labelBody(0)}},
        {{1, 0}, 1, 2, {labelBody(0), labelBody(1), labelBody(3), labelBody(4), labelBody(0)}},
        {{2},
         2,
         2,
         {labelBody(0), labelBody(1), labelBody(3), labelBody(4), labelBody(0), labelBody(2)}},
    };
    size_t number = 0;
    for (const Step& step : steps) {
        for (size_t humans : step.humansDuring) ready.client.setHumans(humans);
        ready.interval();
        SCOPED_TRACE("step " + std::to_string(number++));
        EXPECT_EQ(sidecar.count(kAllocate), step.allocates);
        EXPECT_EQ(sidecar.count(kReady), step.readies);
        EXPECT_EQ(sidecar.bodies(kLabel), step.labels);
        EXPECT_EQ(sidecar.count(kCounter), step.labels.size());
    }
    EXPECT_EQ(sidecar.bodies(kCounter),
              (std::vector<std::string>{counterBody(0), counterBody(1), counterBody(3),
                                        counterBody(4), counterBody(0), counterBody(2)}));
    EXPECT_EQ(sidecar.bodies(kAllocate), (std::vector<std::string>{"{}", "{}"}));
    EXPECT_EQ(ready.log.all(),
              (std::vector<std::string>{"agones: ready", "agones: allocated (a player joined)",
                                        "agones: ready again (the last player left)",
                                        "agones: allocated (a player joined)"}));
}

TEST(AgonesPlayers, AFailedCallIsTriedEveryIntervalLoggedOnceAndTheOthersAreNotRepeated) {
    for (const std::string& failing : {kAllocate, kLabel, kCounter}) {
        SCOPED_TRACE(failing);
        FakeSidecar sidecar;
        sidecar.listen();
        ReadyClient ready(sidecar);
        ready.interval();  // the count of nobody is set
        sidecar.answer(failing, 500);
        ready.client.setHumans(1);
        for (int i = 0; i < 3; ++i) ready.interval();
        sidecar.answer(failing, 200);
        ready.interval();
        ready.interval();  // told: nothing more
        for (const std::string& call : {kAllocate, kLabel, kCounter}) {
            // The first count (nobody) went through before the failures began.
            size_t already = call == kAllocate ? 0 : 1;
            EXPECT_EQ(sidecar.count(call), already + (call == failing ? 4 : 1)) << call;
        }
        std::vector<std::string> lines = ready.log.all();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "agones: " + failing + " failed: HTTP status 500"),
                  1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "agones: " + failing + " answered again"),
                  1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "agones: allocated (a player joined)"), 1);
    }
}

TEST(AgonesPlayers, AGameServerWithoutThePlayersCounterKeepsTheLabelOnly) {
    FakeSidecar sidecar;
    sidecar.listen();
    sidecar.answer(kCounter, 404);
    ReadyClient ready(sidecar);
    for (size_t humans : {0, 1, 2}) {
        ready.client.setHumans(humans);
        ready.interval();
    }
    EXPECT_EQ(sidecar.count(kCounter), 1u);
    EXPECT_EQ(sidecar.bodies(kLabel),
              (std::vector<std::string>{labelBody(0), labelBody(1), labelBody(2)}));
    std::vector<std::string> lines = ready.log.all();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "agones: no counter 'players' on the GameServer; the label qv.players "
                         "carries the players"),
              1);
}

// The real server: bots never allocate, an answered human does, and a sidecar
// stuck on the allocation neither delays the game nor the other calls.
TEST(AgonesPlayers, RealServerAllocatesForAHumanNotForBotsAndNeverWaitsForTheSidecar) {
    FakeSidecar sidecar;
    sidecar.listen();
    sidecar.answer(kAllocate, 0);  // stuck until told otherwise
    ScopedEnv port("AGONES_SDK_HTTP_PORT", std::to_string(sidecar.port));
    e2e::RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--bots", "3"}));
    ASSERT_TRUE(sidecar.waitFor(kLabel, 1, kPatienceSeconds));
    EXPECT_EQ(sidecar.bodies(kLabel).front(), labelBody(0));

    TestClient player(server.port);
    ASSERT_TRUE(e2e::join(player, "ann"));
    ASSERT_TRUE(sidecar.waitFor(kLabel, 2, kPatienceSeconds));
    EXPECT_EQ(sidecar.bodies(kLabel)[1], labelBody(1));
    // Every try waits out its timeout; the game goes on meanwhile. The player
    // keeps sending states, and the snapshots' server time shows the ticks played.
    auto started = e2e::Clock::now();
    std::optional<uint32_t> firstTime;
    uint32_t lastTime = 0;
    net::ClientState state;
    while (sidecar.count(kAllocate) < 3 &&
           e2e::Clock::now() - started < std::chrono::seconds(int(kPatienceSeconds))) {
        ++state.sequence;
        player.sendState(state);
        for (auto until = e2e::after(0.05); e2e::secondsUntil(until) > 0;) {
            auto packet = player.receive(e2e::secondsUntil(until));
            if (!packet) break;
            net::Snapshot snapshot;
            if (packet->type != net::PacketType::Snapshot || !packet->as(snapshot)) continue;
            if (!firstTime) firstTime = snapshot.time;
            lastTime = snapshot.time;
        }
    }
    double waited = std::chrono::duration<double>(e2e::Clock::now() - started).count();
    ASSERT_GE(sidecar.count(kAllocate), 3u);
    ASSERT_TRUE(firstTime);
    // Three tries take at least two intervals and two timeouts; a tick that waited
    // for them would have played a fraction of that. Half is plenty of margin.
    EXPECT_GE(lastTime - *firstTime, uint32_t(waited * 1000 / 2 - 100)) << waited << " s";

    sidecar.answer(kAllocate, 200);
    ASSERT_TRUE(server.process->waitForOutput("[hosting] agones: allocated (a player joined)",
                                              kPatienceSeconds))
        << server.process->output();
    player.sendLeave();
    ASSERT_TRUE(sidecar.waitFor(kReady, 2, kPatienceSeconds));
    ASSERT_TRUE(sidecar.waitFor(kLabel, 3, kPatienceSeconds));
    EXPECT_EQ(sidecar.bodies(kLabel)[2], labelBody(0));
    ProcessResult ended = server.stop();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out.find("[hosting] agones: POST /allocate failed: no answer in time"),
              ended.out.rfind("[hosting] agones: POST /allocate failed: no answer in time"))
        << "logged once";
    EXPECT_NE(ended.out.find("[hosting] agones: ready again (the last player left)\n"),
              std::string::npos)
        << ended.out;
}

}  // namespace
