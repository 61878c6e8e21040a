#pragma once

// The real qv-server with bots and its HTTP endpoint, for the tests that see
// it from outside.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "server/process/server_harness.h"
#include "server/web/web_fixture.h"

namespace web_test {

constexpr int kBots = 6;

// qv-server with bots and the HTTP endpoint on a port the system picks, in a
// working folder of its own (where it writes admin.token).
class ServerWebTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(
            {"--map", "arena", "--bots", std::to_string(kBots), "--http", "127.0.0.1:0"}));
        const std::string line = "[http] serving http://127.0.0.1:";
        ASSERT_TRUE(server.process->waitForOutput(line, 10)) << server.process->output();
        std::string out = server.process->output();
        httpPort = std::atoi(out.c_str() + out.find(line) + line.size());
        ASSERT_GT(httpPort, 0);
        std::ifstream(server.work / "admin.token") >> token;
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(httpPort) + path;
    }

    std::string metrics() {
        return "\n" + web_test::answerOf(web_test::curl({url("/metrics")})).body;
    }

    // The metrics of a status published after this call: once the tick count has
    // passed the one of the status on the board now, everything the server had
    // answered before the call is in them.
    std::string settledMetrics() {
        const std::string ticks = "qv_tick_duration_seconds_count";
        double now = web_test::sample(metrics(), ticks);
        for (e2e::Clock::time_point end = e2e::after(10); e2e::secondsUntil(end) > 0;) {
            std::string text = metrics();
            if (web_test::sample(text, ticks) > now) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no new status in 10 s";
        return "";
    }

    // Waits until the series reaches at least value (the tick publishes a few
    // times a second), and returns the last value read.
    double awaitSample(const std::string& series, double value) {
        return awaitSampleWhere(series, [value](double read) { return read >= value; });
    }
    double awaitSampleWhere(const std::string& series, const std::function<bool(double)>& done) {
        double read = -1;
        for (e2e::Clock::time_point end = e2e::after(10); e2e::secondsUntil(end) > 0;) {
            read = web_test::sample(metrics(), series);
            if (done(read)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return read;
    }

    e2e::RunningServer server;
    int httpPort = 0;
    std::string token;
};

}  // namespace web_test
