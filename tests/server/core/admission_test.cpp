// What strangers can make the server do: connections that never answer their
// welcome, the rate limits of hellos and queries, and the protocol-12 join with
// its address cookie. Time is the server's own, driven tick by tick.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>

#include "server_fixture.h"

namespace {

constexpr int kTicksPerSecond = int(kTickRate);

class Admission : public ServerTest {
  protected:
    // Everything the client has been sent so far, in order.
    std::vector<Packet> received(TestClient& client) { return answers(client, 0); }

    static size_t count(const std::vector<Packet>& packets, net::PacketType type) {
        size_t n = 0;
        for (const Packet& p : packets) n += p.type == type;
        return n;
    }

    // A protocol-12 hello with the given cookie, sent and handed to the server;
    // the client does not answer a challenge by itself.
    void helloWithCookie(TestClient& client, const net::Cookie& cookie, const std::string& name) {
        client.answerJoin = false;
        net::Hello hello;
        hello.protocol = net::kCookieProtocolVersion;
        hello.name = name;
        hello.cookie = cookie;
        client.send(net::PacketType::Hello, hello);
        deliver();
    }

    std::optional<net::Cookie> challengeFor(TestClient& client) {
        auto packet = client.receiveType(net::PacketType::Challenge);
        net::Challenge challenge;
        if (!packet || !packet->as(challenge)) return std::nullopt;
        return challenge.cookie;
    }

    void answer(TestClient& client) {
        client.sendState(net::ClientState{});
        deliver();
    }
};

TEST_F(Admission, AnUnansweredConnectionGetsASnapshotASecondAndNoRosterUntilItAnswers) {
    start();
    auto client = join("Ann", net::kProtocolVersion);
    ASSERT_FALSE(server.clients().front().answered);
    ticks(2 * kTicksPerSecond - 1);
    std::vector<Packet> waiting = received(*client);
    EXPECT_EQ(count(waiting, net::PacketType::Snapshot), 2u) << "the first at once, one a second";
    EXPECT_EQ(count(waiting, net::PacketType::Roster), 0u);

    // Its first state answers the welcome: from then on it is a player like any.
    answer(*client);
    EXPECT_TRUE(server.clients().front().answered);
    ticks(kTicksPerSecond);
    waiting = received(*client);
    EXPECT_EQ(count(waiting, net::PacketType::Snapshot), size_t(kSnapshotRate));
    EXPECT_EQ(count(waiting, net::PacketType::Roster), 1u);
}

struct TimeoutCase {
    const char* what;
    uint16_t protocol;
    bool answers;
    int keptTicks;  // the connection is still there after this many ticks, gone one later
    const char* reason;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.what;
}

class Timeouts : public Admission, public ::testing::WithParamInterface<TimeoutCase> {};

// Each case on a server of its own, from its first tick: time is then exact.
TEST_P(Timeouts, UnansweredConnectionsGoAfterTwoSecondsAnsweredOnesStaySix) {
    const TimeoutCase& c = GetParam();
    start();
    auto client = join("Ann", c.protocol);
    if (c.answers) answer(*client);
    ticks(c.keptTicks);
    ASSERT_EQ(server.clients().size(), 1u);
    log.str("");
    ticks(1);
    EXPECT_TRUE(server.clients().empty());
    EXPECT_EQ(logText(), std::string("[server] Ann ") + c.reason + "\n");
    EXPECT_EQ(server.drops().neverAnswered,
              c.answers || c.protocol != net::kProtocolVersion ? 0u : 1u);
}

// The hello comes before the first tick; the tick 2 s later drops the silent
// one, the first tick more than 6 s after the last packet the others.
INSTANTIATE_TEST_SUITE_P(
    Connections, Timeouts,
    ::testing::Values(TimeoutCase{"protocol 11, silent", net::kProtocolVersion, false,
                                  2 * kTicksPerSecond, "dropped: never answered"},
                      TimeoutCase{"protocol 11, answers", net::kProtocolVersion, true,
                                  6 * kTicksPerSecond + 1, "timed out"},
                      TimeoutCase{"protocol 12, silent", net::kCookieProtocolVersion, false,
                                  6 * kTicksPerSecond + 1, "timed out"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST_F(Admission, ANewcomerTakesTheOldestUnansweredSlotBeforeABot) {
    start("arena", 29);
    auto player = join("player");
    auto older = join("older", net::kProtocolVersion);
    auto newer = join("newer", net::kProtocolVersion);
    ASSERT_EQ(server.playerCount(), 32u);
    uint8_t olderSlot = server.clients()[1].playerId, newerSlot = server.clients()[2].playerId;

    struct Step {
        const char* newcomer;
        uint8_t slot;
        const char* logged;
        size_t bots;
    };
    const Step steps[] = {
        {"first", olderSlot, "[server] older dropped: never answered\n", 29},
        {"second", newerSlot, "[server] newer dropped: never answered\n", 29},
        {"third", 0, "", 28},  // slot 0 holds the lowest bot
    };
    std::vector<std::unique_ptr<TestClient>> newcomers;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.newcomer);
        log.str("");
        newcomers.push_back(join(s.newcomer));
        EXPECT_EQ(server.clients().back().playerId, s.slot);
        EXPECT_EQ(logText().rfind(s.logged, 0), 0u) << logText();
        EXPECT_EQ(server.botCount(), s.bots);
    }
    EXPECT_EQ(server.drops().neverAnswered, 2u);
    EXPECT_NE(server.findClient(player->address()), nullptr) << "an answered player stays";
}

TEST_F(Admission, OneSpoofedHelloDrawsAtMost150TimesItsSize) {
    // The address named by a forged hello gets the welcome, a snapshot a second
    // with all 32 players, and nothing after 2 s.
    start("arena", 31);
    TestClient victim(port());
    net::Hello hello;
    hello.name = "spoofed";
    ByteWriter w;
    net::writeHeader(w, net::PacketType::Hello);
    hello.write(w);
    victim.sendRaw(w.data);
    deliver();
    ticks(7 * kTicksPerSecond);
    size_t bytes = 0;
    std::vector<Packet> got = received(victim);
    for (const Packet& p : got) bytes += p.bytes.size();
    EXPECT_EQ(count(got, net::PacketType::Welcome), 1u);
    EXPECT_EQ(count(got, net::PacketType::Snapshot), 2u);
    EXPECT_LE(bytes, 150 * w.data.size());
    EXPECT_TRUE(server.clients().empty());
}

TEST_F(Admission, HellosAndQueriesAreLimitedPerAddress) {
    struct Case {
        const char* what;
        std::function<void(TestClient&)> ask;
        net::PacketType answer;
        const std::atomic<uint64_t>& dropped;
    };
    start();
    const Case cases[] = {
        {"query", [](TestClient& c) { c.sendQuery(1); }, net::PacketType::ServerInfo,
         server.drops().queryRateLimited},
        // A hello without a cookie draws a challenge and holds nothing.
        {"hello", [](TestClient& c) { c.sendHello("x"); }, net::PacketType::Challenge,
         server.drops().helloRateLimited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClient asker(port()), other(port());
        asker.answerJoin = false;
        other.answerJoin = false;
        // How many of n were let through: those not counted as dropped, each of
        // which must be answered.
        auto burst = [&](TestClient& from, int n) {
            uint64_t before = c.dropped;
            for (int i = 0; i < n; ++i) c.ask(from);
            deliver(size_t(n));
            size_t through = size_t(n) - size_t(c.dropped - before);
            for (size_t i = 0; i < through; ++i) EXPECT_TRUE(from.receiveType(c.answer));
            return through;
        };
        uint64_t droppedBefore = c.dropped;
        EXPECT_EQ(burst(asker, 15), 10u) << "a burst of 10";
        EXPECT_EQ(burst(other, 3), 3u) << "another address has its own";
        ticks(kTicksPerSecond);
        EXPECT_EQ(burst(asker, 8), 5u) << "5 a second";
        EXPECT_EQ(c.dropped - droppedBefore, 8u);
    }
    EXPECT_EQ(server.drops().queryTotalLimited, 0u);
}

TEST_F(Admission, QueriesFromEveryoneTogetherAre2000ASecond) {
    start();
    // 200 addresses ask 10 each, all within their own limit, in one moment: all
    // answered. 10 more addresses then find the server's limit reached.
    auto ask = [&](TestClient& asker) {
        for (uint32_t t = 0; t < 10; ++t) asker.sendQuery(t);
        deliver(10);
    };
    for (int i = 0; i < 200; ++i) {
        TestClient asker(port());
        ask(asker);
        for (int t = 0; t < 10; ++t) ASSERT_TRUE(asker.receiveType(net::PacketType::ServerInfo));
    }
    for (int i = 0; i < 10; ++i) {
        TestClient asker(port());
        ask(asker);
    }
    EXPECT_EQ(server.drops().queryTotalLimited, 100u);
    EXPECT_EQ(server.drops().queryRateLimited, 0u);

    ticks(1);  // a sixtieth of a second brings 33 back
    TestClient later(port());
    later.sendQuery(1);
    deliver();
    EXPECT_TRUE(later.receiveType(net::PacketType::ServerInfo));
}

TEST_F(Admission, ACookieIsValidForItsAddressInItsWindowAndTheNext) {
    start();
    struct Case {
        const char* what;
        int ticksLater;
        bool fromAnotherAddress;
        bool welcomed;
    };
    const Case cases[] = {
        {"at once", 0, false, true},
        {"a window later", 10 * kTicksPerSecond, false, true},
        {"two windows later", 20 * kTicksPerSecond, false, false},
        {"from another address", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClient client(port()), thief(port());
        helloWithCookie(client, {}, "Ann");
        std::optional<net::Cookie> cookie = challengeFor(client);
        ASSERT_TRUE(cookie);
        ticks(c.ticksLater);
        TestClient& sender = c.fromAnotherAddress ? thief : client;
        helloWithCookie(sender, *cookie, "Ann");
        std::vector<Packet> got = received(sender);
        EXPECT_EQ(count(got, net::PacketType::Welcome), c.welcomed ? 1u : 0u);
        EXPECT_EQ(count(got, net::PacketType::Challenge), c.welcomed ? 0u : 1u)
            << "a cookie that is not valid draws a fresh challenge";
        if (c.welcomed) {
            ASSERT_NE(server.findClient(client.address()), nullptr);
            EXPECT_TRUE(server.findClient(client.address())->answered) << "proven at once";
            client.sendLeave();
            deliver();
        }
        EXPECT_TRUE(server.clients().empty() || c.welcomed);
    }
}

TEST_F(Admission, AChallengeIsHeaderAndCookieNeverLargerThanTheHello) {
    start();
    for (const std::string& name : {std::string(), std::string("Ann")}) {
        TestClient client(port());
        client.answerJoin = false;
        client.sendHello(name);
        net::Hello hello;
        hello.protocol = net::kCookieProtocolVersion;
        hello.name = name;
        ByteWriter sent;
        net::writeHeader(sent, net::PacketType::Hello);
        hello.write(sent);
        std::vector<Packet> got = answers(client);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, net::PacketType::Challenge);
        EXPECT_EQ(got[0].bytes.size(), net::kHeaderSize + net::kCookieSize);
        EXPECT_LE(got[0].bytes.size(), sent.data.size());
        EXPECT_TRUE(server.clients().empty()) << "a challenge keeps no state";
    }
}

TEST_F(Admission, RequireChallengeRefusesProtocolElevenAndStillAnnouncesIt) {
    ServerConfig settings = config();
    settings.requireChallenge = true;
    std::string error;
    ASSERT_TRUE(server.start(settings, error)) << error;

    TestClient old(port());
    hello(old, "old", net::kProtocolVersion);
    auto packet = old.receiveType(net::PacketType::Reject);
    net::Reject reject;
    ASSERT_TRUE(packet && packet->as(reject));
    EXPECT_EQ(reject.reason, "this server requires protocol 12: please update your game");
    EXPECT_TRUE(server.clients().empty());

    auto current = join("new");
    EXPECT_EQ(server.clients().size(), 1u);

    // Server lists keep showing it: the query answer still says protocol 11.
    TestClient lister(port());
    lister.sendQuery(3);
    deliver();
    net::ServerInfo info;
    ASSERT_TRUE((packet = lister.receiveType(net::PacketType::ServerInfo)) && packet->as(info));
    EXPECT_EQ(info.protocol, net::kProtocolVersion);
}

}  // namespace
