// Readiness, stop and watchdog messages, received on a real unix datagram
// socket: from the notifier alone, and from the real server given the socket
// as NOTIFY_SOCKET.

#include "server/hosting/systemd_notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/hosting/sidecar.h"
#include "server/process/server_harness.h"

namespace {

TEST(SystemdNotifier, SendsToAPathAndToAnAbstractName) {
    TempFolder folder;
    // sun_path holds 108 bytes: an abstract name may use all of them (its '@' becomes the
    // leading zero), a path needs one of them for its terminating zero.
    const std::string longest = "@qv-" + std::to_string(getpid()) + "-";
    const std::string names[] = {(folder / "notify").string(),
                                 "@qv-test-notify-" + std::to_string(getpid()),
                                 longest + std::string(108 - longest.size(), 'n')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        NotifySocket socket(name);
        std::string error;
        SystemdNotifier notifier(name, 0, error);
        EXPECT_EQ(error, "");
        ASSERT_TRUE(notifier.active());
        EXPECT_TRUE(notifier.send("READY=1"));
        EXPECT_EQ(socket.receive(1), "READY=1");
        notifier.tick(0);  // no watchdog asked for: nothing
        // Datagrams on a unix socket keep their order: the next one is this marker.
        EXPECT_TRUE(notifier.send("STATUS=marker"));
        EXPECT_EQ(socket.receive(1), "STATUS=marker");
    }
}

TEST(SystemdNotifier, UnusableNamesAreRefusedWithAReason) {
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {
        {"relative/path", "NOTIFY_SOCKET 'relative/path' is neither a path nor an abstract name"},
        {"/" + std::string(200, 'x'), "NOTIFY_SOCKET '/" + std::string(200, 'x') + "' is too long"},
        {"/" + std::string(107, 'x'), "NOTIFY_SOCKET '/" + std::string(107, 'x') + "' is too long"},
        {"@" + std::string(108, 'x'), "NOTIFY_SOCKET '@" + std::string(108, 'x') + "' is too long"},
    };
    for (const Case& c : cases) {
        std::string error;
        SystemdNotifier notifier(c.name, 1000000, error);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(notifier.active());
        EXPECT_FALSE(notifier.send("READY=1"));
    }
}

TEST(SystemdNotifier, WatchdogPingsAtHalfTheIntervalOfTheTicksClock) {
    TempFolder folder;
    NotifySocket socket((folder / "notify").string());
    std::string error;
    SystemdNotifier notifier((folder / "notify").string(), 200000, error);  // 200 ms
    ASSERT_EQ(notifier.watchdogIntervalNanoseconds(), 200'000'000);
    // Ticks every 10 ms of the given clock, for one second: a ping at 0 and every 100 ms.
    int pings = 0;
    for (int64_t t = 1'000'000'000; t <= 2'000'000'000; t += 10'000'000) {
        notifier.tick(t);
        while (std::optional<std::string> message = socket.receive(0)) {
            EXPECT_EQ(*message, "WATCHDOG=1");
            ++pings;
        }
    }
    EXPECT_EQ(pings, 11);
}

// What systemd gives a service with WatchdogSec=0.2: a socket and the interval.
struct NotifyEnvironment : testing::Test {
    TempFolder folder;
    std::string name = (folder / "notify").string();
    NotifySocket socket{name};
    ScopedEnv notify{"NOTIFY_SOCKET", name};
    ScopedEnv watchdog{"WATCHDOG_USEC", "200000"};
};

TEST_F(NotifyEnvironment, RealServerSaysReadyPingsTheWatchdogAndSaysStopping) {
    e2e::RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    EXPECT_EQ(socket.receive(5), "READY=1");

    std::vector<SteadyClock::time_point> pings;
    while (pings.size() < 6) {
        std::optional<std::string> message = socket.receive(5);
        ASSERT_TRUE(message) << "no watchdog ping";
        EXPECT_EQ(*message, "WATCHDOG=1");
        pings.push_back(SteadyClock::now());
    }
    // Never more often than half the interval (100 ms); the margin is for the
    // delivery of one ping being later than the next's.
    for (size_t i = 1; i < pings.size(); ++i) {
        EXPECT_GT(pings[i] - pings[i - 1], std::chrono::milliseconds(60)) << i;
    }

    ProcessResult ended = server.stop();
    EXPECT_EQ(ended.status, 0);
    // Pings already sent may still wait; STOPPING=1 is the last message.
    std::vector<std::string> rest;
    while (std::optional<std::string> message = socket.receive(0.5)) rest.push_back(*message);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "STOPPING=1");
    for (size_t i = 0; i + 1 < rest.size(); ++i) EXPECT_EQ(rest[i], "WATCHDOG=1");
}

TEST_F(NotifyEnvironment, WatchdogIsReadFromTheEnvironmentUnlessMeantForAnotherProcess) {
    std::string error;
    EXPECT_EQ(SystemdNotifier::fromEnvironment(error).watchdogIntervalNanoseconds(), 200'000'000);
    ScopedEnv pid("WATCHDOG_PID", std::to_string(getpid() + 1));
    SystemdNotifier notifier = SystemdNotifier::fromEnvironment(error);
    EXPECT_TRUE(notifier.active());
    EXPECT_EQ(notifier.watchdogIntervalNanoseconds(), 0);
}

}  // namespace
