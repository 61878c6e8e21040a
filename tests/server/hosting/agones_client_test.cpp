// The calls to the Agones SDK sidecar, received by a real HTTP listener on
// loopback: ready retried until the sidecar listens, health while the tick
// loop beats and none while it is stuck, failures logged once. The client's
// waits are stepped by the test, so every "nothing was sent" is checked once
// the client is back in its next wait, not after a sleep.

#include "server/hosting/agones_client.h"

#include <gtest/gtest.h>

#include "server/hosting/http_post.h"
#include "server/hosting/sidecar.h"
#include "server/hosting/stepped_waits.h"
#include "server/process/server_harness.h"

namespace {

using hosting_test::kPatienceSeconds;
using hosting_test::LogLines;
using hosting_test::SteppedWaits;

// The players are looked at as often as health is pinged, so every wait is one interval.
constexpr AgonesTimings kTimings{2.0, 1.0, 0.5, 2.0};
TEST(AgonesClient, ReadyIsRetriedUntilTheSidecarListensThenHealthFollowsTheTickLoop) {
    FakeSidecar sidecar;
    LogLines log;
    SteppedWaits waits;
    AgonesClient client(
        sidecar.port, [&](const std::string& l) { log.add(l); }, kTimings, waits.function());
    client.start();

    // Two refused attempts, each followed by the retry wait; one log line for both.
    ASSERT_EQ(waits.awaitWait(1), kTimings.readyRetry);
    waits.pass();
    ASSERT_EQ(waits.awaitWait(2), kTimings.readyRetry);
    EXPECT_EQ(log.all(), (std::vector<std::string>{"agones: POST /ready failed: cannot connect"}));

    sidecar.listen();
    waits.pass();
    ASSERT_EQ(waits.awaitWait(3), kTimings.healthInterval);
    EXPECT_EQ(sidecar.count("POST /ready"), 1u);
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{"agones: POST /ready failed: cannot connect",
                                        "agones: POST /ready answered again", "agones: ready"}));

    // One ping per interval in which the tick loop beat, none in an interval without.
    struct Step {
        bool beat;
        size_t pingsAfter;
    };
    const Step steps[] = {{true, 1}, {true, 2}, {false, 2}, {false, 2}, {true, 3}};
    size_t wait = 3;
    for (const Step& step : steps) {
        if (step.beat) client.beat();
        waits.pass();
        ASSERT_EQ(waits.awaitWait(++wait), kTimings.healthInterval);
        EXPECT_EQ(sidecar.count("POST /health"), step.pingsAfter) << "wait " << wait;
    }
    EXPECT_EQ(sidecar.count("POST /ready"), 1u);
    EXPECT_EQ(log.all().size(), 3u);
    waits.finish();
    client.stop();
}

TEST(AgonesClient, FailingHealthIsLoggedOnceAndItsRecoveryOnce) {
    FakeSidecar sidecar;
    sidecar.listen();
    LogLines log;
    SteppedWaits waits;
    AgonesClient client(
        sidecar.port, [&](const std::string& l) { log.add(l); }, kTimings, waits.function());
    client.start();
    ASSERT_TRUE(waits.awaitWait(1));
    const int statuses[] = {500, 500, 503, 200, 200};
    for (size_t i = 0; i < std::size(statuses); ++i) {
        sidecar.answer("POST /health", statuses[i]);
        client.beat();
        waits.pass();
        ASSERT_TRUE(waits.awaitWait(i + 2));
    }
    EXPECT_EQ(sidecar.count("POST /health"), std::size(statuses));
    EXPECT_EQ(log.all(), (std::vector<std::string>{"agones: ready",
                                                   "agones: POST /health failed: HTTP status 500",
                                                   "agones: POST /health answered again"}));
    waits.finish();
    client.stop();
}

TEST(AgonesClient, StopEndsTheClientsOwnWaitAtOnce) {
    FakeSidecar sidecar;
    sidecar.listen();
    AgonesClient client(
        sidecar.port, [](const std::string&) {}, AgonesTimings{3600, 3600, 0.5});
    client.start();
    ASSERT_TRUE(sidecar.waitFor("POST /ready", 1, kPatienceSeconds));
    // The client now waits an hour for its first ping; stop must not wait with it.
    auto before = SteadyClock::now();
    client.stop();
    EXPECT_LT(SteadyClock::now() - before, std::chrono::seconds(60));
}

TEST(HttpPost, ReportsStatusAndFailures) {
    FakeSidecar refusing;
    FakeSidecar answering;
    answering.listen();
    answering.status = 204;
    FakeSidecar silent;
    silent.listenWithoutAnswering();
    struct Case {
        uint16_t port;
        int status;
        std::string error;
    };
    const Case cases[] = {{refusing.port, -1, "cannot connect"},
                          {answering.port, 204, ""},
                          {silent.port, -1, "no answer in time"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(httpPost(c.port, "/health", 0.2, error), c.status) << c.error;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(answering.count("POST /health"), 1u);
}

TEST(AgonesClient, RealServerSaysReadyOnceTheSidecarListensThenPingsHealth) {
    FakeSidecar sidecar;
    ScopedEnv port("AGONES_SDK_HTTP_PORT", std::to_string(sidecar.port));
    e2e::RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    // The sidecar starts after the server has tried it once.
    ASSERT_TRUE(server.process->waitForOutput("[hosting] agones: POST /ready failed: ", 10));
    sidecar.listen();
    ASSERT_TRUE(sidecar.waitFor("POST /ready", 1, 10));
    ASSERT_TRUE(sidecar.waitFor("POST /health", 1, 10));
    ProcessResult ended = server.stop();
    EXPECT_EQ(ended.status, 0);
    EXPECT_NE(ended.out.find("[hosting] agones: ready\n"), std::string::npos) << ended.out;
}

}  // namespace
