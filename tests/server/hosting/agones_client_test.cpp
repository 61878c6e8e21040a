// The calls to the Agones SDK sidecar, received by a real HTTP listener on
// loopback: ready retried until the sidecar listens, health while the tick
// loop beats and none once it stops, failures logged once.

#include "server/hosting/agones_client.h"

#include <gtest/gtest.h>

#include "server/hosting/http_post.h"
#include "server/hosting/sidecar.h"
#include "server/process/server_harness.h"

namespace {

constexpr AgonesTimings kFast{0.2, 0.05, 0.5};

// Log lines, from the client's thread.
struct LogLines {
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Beats like a running tick loop until stopped.
struct TickLoop {
    explicit TickLoop(AgonesClient& client)
        : thread([this, &client] {
              while (running) {
                  client.beat();
                  std::this_thread::sleep_for(std::chrono::milliseconds(16));
              }
          }) {}
    ~TickLoop() { stop(); }
    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }
    std::atomic<bool> running{true};
    std::thread thread;
};

TEST(AgonesClient, ReadyIsRetriedUntilTheSidecarListensThenHealthFollowsTheTickLoop) {
    FakeSidecar sidecar;
    LogLines log;
    AgonesClient client(
        sidecar.port, [&](const std::string& l) { log.add(l); }, kFast);
    TickLoop loop(client);
    client.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several refused attempts
    sidecar.listen();
    ASSERT_TRUE(sidecar.waitFor("POST /ready", 1, 5));
    ASSERT_TRUE(sidecar.waitFor("POST /health", 3, 5));
    EXPECT_EQ(sidecar.count("POST /ready"), 1u);
    std::vector<std::string> lines = log.all();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "agones: POST /ready failed: connect: Connection refused");
    EXPECT_EQ(lines[1], "agones: POST /ready answered again");
    EXPECT_EQ(lines[2], "agones: ready");
    // Pings follow the health interval, never faster.
    std::vector<FakeSidecar::Request> requests = sidecar.requests();
    for (size_t i = 2; i < requests.size(); ++i) {
        EXPECT_GT(requests[i].at - requests[i - 1].at, std::chrono::milliseconds(150));
    }

    // A stuck tick loop: the client's thread runs on, but the pings stop.
    loop.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a ping may be on its way
    size_t before = sidecar.count("POST /health");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // four intervals
    EXPECT_EQ(sidecar.count("POST /health"), before);
    client.stop();
}

TEST(AgonesClient, FailingHealthIsLoggedOnceAndItsRecoveryOnce) {
    FakeSidecar sidecar;
    sidecar.listen();
    LogLines log;
    AgonesClient client(
        sidecar.port, [&](const std::string& l) { log.add(l); }, kFast);
    TickLoop loop(client);
    client.start();
    ASSERT_TRUE(sidecar.waitFor("POST /health", 1, 5));
    sidecar.status = 500;
    size_t failedFrom = sidecar.count("POST /health");
    ASSERT_TRUE(sidecar.waitFor("POST /health", failedFrom + 4, 5));
    sidecar.status = 200;
    size_t okFrom = sidecar.count("POST /health");
    ASSERT_TRUE(sidecar.waitFor("POST /health", okFrom + 2, 5));
    client.stop();
    EXPECT_EQ(log.all(), (std::vector<std::string>{"agones: ready",
                                                   "agones: POST /health failed: HTTP status 500",
                                                   "agones: POST /health answered again"}));
}

TEST(HttpPost, ReportsStatusAndFailures) {
    FakeSidecar sidecar;
    std::string error;
    EXPECT_EQ(httpPost(sidecar.port, "/ready", 0.5, error), -1);
    EXPECT_EQ(error, "connect: Connection refused");
    sidecar.listen();
    sidecar.status = 204;
    error.clear();
    EXPECT_EQ(httpPost(sidecar.port, "/health", 0.5, error), 204);
    EXPECT_EQ(error, "");
    EXPECT_EQ(sidecar.count("POST /health"), 1u);
}

TEST(AgonesClient, RealServerSaysReadyAndPingsHealthUntilItStops) {
    FakeSidecar sidecar;
    ScopedEnv port("AGONES_SDK_HTTP_PORT", std::to_string(sidecar.port));
    e2e::RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sidecar.listen();  // the sidecar starts after the server
    ASSERT_TRUE(sidecar.waitFor("POST /ready", 1, 10));
    ASSERT_TRUE(sidecar.waitFor("POST /health", 1, 10));
    ProcessResult ended = server.stop();
    EXPECT_EQ(ended.status, 0);
    EXPECT_NE(ended.out.find("[hosting] agones: ready\n"), std::string::npos) << ended.out;
    size_t after = sidecar.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sidecar.requests().size(), after);
}

}  // namespace
