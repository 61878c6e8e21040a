// The endpoint's bounds, tried as an attacker would: silent, slow and greedy
// clients on raw sockets, each from a loopback address of its own, and the
// real curl for what an ordinary client sees meanwhile. The times are shortened
// to a second so the tests run quickly; the real server's are checked end to
// end in http_pressure_test.cpp.

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "server/web/host_check.h"
#include "server/web/http_endpoint.h"
#include "server/web/raw_http.h"
#include "server/web/web_fixture.h"

namespace {

using web_test::answerOf;
using web_test::connectFrom;
using web_test::curl;
using web_test::readUntilClosed;
using web_test::sendText;
using web_test::statusOf;

// The admin token every fixture endpoint is built with; the body tests send it as a Bearer token,
// and the refusal test sends "wrong" instead.
const std::string kToken = "00112233445566778899aabbccddeeff";

class LimitsTest : public testing::Test {
  protected:
    void SetUp() override {
        // The board is filled before start so that /status has something to answer; the tests
        // expect a 200 from it.
        ASSERT_TRUE(board.tryPublish(web_test::sampleStatus()));
        ASSERT_TRUE(endpoint.start("127.0.0.1", 0, error)) << error;
    }
    void TearDown() override {
        // Every descriptor opened through connect() is closed here, so a test that stops at a
        // failed ASSERT leaves none open.
        for (int fd : open) ::close(fd);
    }

    // Static and given the fixture's pointer because it runs in the member initializer of
    // endpoint. The lambda only touches mutex and lines, which are declared before endpoint and so
    // are already built when it is stored.
    static HttpOptions options(LimitsTest* test) {
        HttpOptions o;
        // The slow-client test expects its 408 before 2.5 s, and the idle test expects its close
        // before 3 s; both rest on these one-second values.
        o.limits.requestSeconds = 1;
        o.limits.idleSeconds = 1;
        o.log = [test](const std::string& line) {
            std::lock_guard<std::mutex> lock(test->mutex);
            test->lines.push_back(line);
        };
        return o;
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(endpoint.port()) + path;
    }
    // Each test gives its clients their own loopback source, so they count against that address's
    // limit only. A failed connect (negative fd) is returned but not kept for closing.
    int connect(const std::string& source) {
        int fd = connectFrom(source, endpoint.port());
        if (fd >= 0) open.push_back(fd);
        return fd;
    }
    // Builds a whole request head with a Host the endpoint accepts. Each header in extra must end
    // in CRLF, and the last CRLF ends the head; for example, request("/status", "Connection:
    // close\r\n").
    std::string request(const std::string& path, const std::string& extra = "") const {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint.port()) +
               "\r\n" + extra + "\r\n";
    }
    // Returns a copy taken under the lock, so the caller holds a snapshot while the endpoint may
    // still append.
    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }

    StatusBoard board;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> ran;
    HttpEndpoint endpoint{board, kToken,
                          [this](const std::string& line, const std::string& client) {
                              std::lock_guard<std::mutex> lock(mutex);
                              ran.push_back(line + " from " + client.substr(0, client.find(':')));
                              return AdminResult{true, "ok\n\n"};
                          },
                          options(this)};
    std::string error;
    std::vector<int> open;
};

TEST_F(LimitsTest, SilentAndSlowConnectionsAreClosedAtTheirDeadlineWithoutHoldingOthersUp) {
    // As many silent connections as there are workers and more, each address at its limit.
    std::vector<int> silent;
    for (int address = 2; address < 4; ++address) {
        for (size_t i = 0; i < HttpLimits{}.maxPerAddress; ++i) {
            int fd = connect("127.0.0." + std::to_string(address));
            ASSERT_GE(fd, 0);
            silent.push_back(fd);
        }
    }
    // A slow client: a header byte every 100 ms keeps it busy, never idle.
    int slow = connect("127.0.0.4");
    ASSERT_TRUE(sendText(slow, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    // Sends at most 30 bytes, one every 100 ms, which is about 3 s: longer than the one-second
    // request deadline. The loop stops early once a send fails after the server closes.
    std::thread dribble([slow] {
        for (int i = 0; i < 30 && sendText(slow, "a"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_EQ(answerOf(curl({url("/status")})).status, 200);  // answered meanwhile

    for (int fd : silent) {
        // Each may wait up to 4 s, but the one-second deadline should close them well before that.
        web_test::Received r = readUntilClosed(fd, 4);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(r.text, "");  // nothing to answer: no request began
    }
    web_test::Received slowEnd = readUntilClosed(slow, 4);
    dribble.join();
    EXPECT_TRUE(slowEnd.closed);
    EXPECT_EQ(statusOf(slowEnd.text), 408) << slowEnd.text;
    // The dribble would last about 3 s, so closing under 2.5 s shows that the deadline cut it
    // short.
    EXPECT_LT(slowEnd.seconds, 2.5);  // the deadline, not the bytes, ended it

    // Exactly one 408 is counted on /status, the slow client's; the silent connections began no
    // request and are not counted.
    std::string metrics = "\n" + answerOf(curl({url("/metrics")})).body;
    EXPECT_EQ(web_test::sample(metrics, "qv_http_requests_total{path=\"/status\",code=\"408\"}"),
              1);
}

// Without Connection: close, HTTP/1.1 keeps the connection open after the 200. The server must
// close it itself once it has been idle for the one-second deadline, well inside 3 s.
TEST_F(LimitsTest, KeptAliveConnectionIsClosedWhenIdle) {
    int fd = connect("127.0.0.2");
    ASSERT_TRUE(sendText(fd, request("/status")));
    web_test::Received r = readUntilClosed(fd, 4);
    EXPECT_EQ(statusOf(r.text), 200);
    EXPECT_TRUE(r.closed);
    EXPECT_LT(r.seconds, 3);
}

TEST_F(LimitsTest, ConnectionsPastTheAddressLimitAreRefusedAtAccept) {
    for (size_t i = 0; i < HttpLimits{}.maxPerAddress; ++i) ASSERT_GE(connect("127.0.0.2"), 0);
    int extra = connect("127.0.0.2");
    ASSERT_GE(extra, 0);  // the system accepts; the endpoint closes it at once
    // The send's result is not checked, since the endpoint may already have closed the socket.
    sendText(extra, request("/status"));
    web_test::Received r = readUntilClosed(extra, 0.5);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.text, "");
    // Another address is served as ever.
    int other = connect("127.0.0.3");
    ASSERT_TRUE(sendText(other, request("/status", "Connection: close\r\n")));
    EXPECT_EQ(statusOf(readUntilClosed(other, 2).text), 200);
}

// The limits shown are 100 headers and 16 KiB of them, counted together with Host and Connection.
TEST_F(LimitsTest, HeadersPastTheirLimitsAreRefusedWith431) {
    // Builds count headers of the form "X-i: vvv". For example, headers(2, 8000) is 2 × (5 + 8000
    // + 2) = 16,014 bytes, which is under 16,384 and gets a 200. headers(2, 8200) is 16,414 bytes,
    // which is over and gets a 431.
    auto headers = [](size_t count, size_t valueBytes) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            text += "X-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
        }
        return text;
    };
    struct Case {
        std::string name;
        std::string headers;
        int status;
    };
    // Host and Connection count too: 98 more make 100.
    const Case cases[] = {
        {"100 headers", headers(98, 1), 200},
        {"101 headers", headers(99, 1), 431},
        {"16 KiB of headers", headers(2, 8000), 200},
        {"past 16 KiB of headers", headers(2, 8200), 431},
        {"one header past 16 KiB", headers(1, 17000), 431},
        {"many small headers", headers(5000, 1), 431},
    };
    int address = 2;
    for (const Case& c : cases) {
        int fd = connect("127.0.0." + std::to_string(address++));
        sendText(fd, request("/status", "Connection: close\r\n" + c.headers));
        web_test::Received r = readUntilClosed(fd, 3);
        EXPECT_EQ(statusOf(r.text), c.status) << c.name << ": " << r.text.substr(0, 200);
        EXPECT_TRUE(r.closed) << c.name;
    }
}

// Posts to /admin with the right token, so a 200 means the command ran. The cases show 4,096 bytes
// as the body limit, whether sent with Content-Length or chunked.
TEST_F(LimitsTest, BodiesPastTheLimitAreRefusedChunkedOrNot) {
    struct Case {
        std::string name;
        size_t bytes;
        bool chunked;
        int status;
    };
    const Case cases[] = {
        {"4 KiB", 4096, false, 200},
        {"4 KiB and a byte", 4097, false, 413},
        {"4 KiB chunked", 4096, true, 200},
        {"6,000 bytes chunked", 6000, true, 413},
        {"100,000 bytes chunked", 100000, true, 413},
    };
    for (const Case& c : cases) {
        // Four bytes are taken off for "say ", so the body is exactly c.bytes long; every case has
        // at least 4 bytes, so the size_t subtraction cannot wrap.
        std::string body = "say " + std::string(c.bytes - 4, 'x');
        std::vector<std::string> args{"-H", "Authorization: Bearer " + kToken, "--data-binary",
                                      body, url("/admin")};
        // The header is put at the front so the URL stays last; curl then sends the body in chunks
        // instead of with a Content-Length.
        if (c.chunked) args.insert(args.begin(), {"-H", "Transfer-Encoding: chunked"});
        EXPECT_EQ(answerOf(curl(args)).status, c.status) << c.name;
    }
    // Only the plain 4 KiB body and the chunked 4 KiB body reached the handler; a refused body
    // runs no command.
    EXPECT_EQ(commands().size(), 2u);  // only the two that fit ran
}

// Curl's own Host is replaced. Loopback names in any case, with the endpoint's port, pass. These
// get 421: another name, a port that only begins with "1" before the real one, no port at all,
// another loopback address, an empty Host, and a trailing "@evil".
TEST_F(LimitsTest, RequestsNamingAnotherHostAreRefusedWith421) {
    std::string port = std::to_string(endpoint.port());
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},           {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},           {"[::1]:" + port, 200},
        {"rebound.example:" + port, 421},     {"rebound.example", 421},
        {"127.0.0.1:1" + port, 421},          {"127.0.0.1", 421},  // port 80
        {"127.0.0.2:" + port, 421},           {"", 421},
        {"localhost:" + port + "@evil", 421},
    };
    for (const Case& c : cases) {
        ProcessResult r = curl({"-H", "Host: " + c.host, url("/status")});
        web_test::Answer answer = answerOf(r);
        EXPECT_EQ(answer.status, c.status) << c.host;
        if (c.status == 421) {
            // The refusal must not carry the status body, checked by the absence of a word from
            // it.
            EXPECT_EQ(answer.body.find("players"), std::string::npos);
        }
    }
}

// A burst of connections waits in the system's queue rather than being refused
// before the endpoint accepts them: the queue's size shows as the listening
// socket's Send-Q.
TEST_F(LimitsTest, ListenBacklogHoldsAtLeast128) {
    // ss lists listening TCP sockets (-l, -t) with numeric ports (-n) and no header line (-H),
    // filtered to this port. The first three columns are State, Recv-Q and Send-Q.
    ProcessResult r = runProcess(
        "ss", {"-ltnH", "sport = :" + std::to_string(endpoint.port()), "src", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream columns(r.out);
    std::string state;
    // Both start at -1, so a line that fails to parse fails the check instead of reading as zero.
    long received = -1, backlog = -1;
    columns >> state >> received >> backlog;
    EXPECT_EQ(state, "LISTEN") << r.out;
    EXPECT_GE(backlog, 128) << r.out;
}

TEST(HttpConnections, PastTheLimitOfAllConnectionsMoreAreClosedAtAccept) {
    StatusBoard board;
    ASSERT_TRUE(board.tryPublish(web_test::sampleStatus()));
    HttpOptions options;
    options.limits.maxConnections = 4;
    HttpEndpoint endpoint(board, kToken, {}, options);
    std::string error;
    ASSERT_TRUE(endpoint.start("127.0.0.1", 0, error)) << error;
    // Polls openConnections every 10 ms, up to 500 times (about 5 s), because the endpoint accepts
    // and closes apart from the test's own calls.
    auto openAre = [&endpoint](size_t count) {
        for (int i = 0; i < 500 && endpoint.openConnections() != count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return endpoint.openConnections() == count;
    };
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectFrom("127.0.0.2" + std::to_string(i), endpoint.port()));
    }
    ASSERT_TRUE(openAre(4));
    int extra = connectFrom("127.0.0.30", endpoint.port());
    ASSERT_GE(extra, 0);
    web_test::Received r = readUntilClosed(extra, 1);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.text, "");
    ::close(extra);
    ::close(held[0]);
    // A freed place is taken by the next one.
    ASSERT_TRUE(openAre(3));
    int next = connectFrom("127.0.0.31", endpoint.port());
    sendText(next, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint.port()) +
                       "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(readUntilClosed(next, 2).text), 200);
    ::close(next);
    for (size_t i = 1; i < held.size(); ++i) ::close(held[i]);
}

// Calls hostAllowed directly. An added name without a port matches any port, in any case, while
// one with a port matches only that port. The address the client reached also counts as a name,
// and a Host with no port stands for port 80. An unclosed bracket, an empty port or a port above
// 65535 is refused.
TEST(HttpHost, AddedNamesAndTheAddressReachedAreAllowed) {
    const std::vector<std::string> added{"qv.example.org", "proxy.example:8443"};
    struct Case {
        std::string host;
        std::string local;
        bool allowed;
    };
    const Case cases[] = {
        {"qv.example.org", "127.0.0.1:27780", true},
        {"QV.example.org:443", "127.0.0.1:27780", true},
        {"proxy.example:8443", "127.0.0.1:27780", true},
        {"proxy.example", "127.0.0.1:27780", false},
        {"proxy.example:8444", "127.0.0.1:27780", false},
        {"other.example.org", "127.0.0.1:27780", false},
        // Bound to every address: the one a client reached is its own name.
        {"192.0.2.7:27780", "192.0.2.7:27780", true},
        {"192.0.2.8:27780", "192.0.2.7:27780", false},
        {"localhost:27780", "192.0.2.7:27780", false},
        {"192.0.2.7", "192.0.2.7:80", true},
        {"[::1]:27780", "127.0.0.1:27780", true},
        {"[::1:27780", "127.0.0.1:27780", false},
        {"localhost:", "127.0.0.1:27780", false},
        {"localhost:99999", "127.0.0.1:27780", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostAllowed(c.host, c.local, added), c.allowed) << c.host << " at " << c.local;
    }
}

TEST_F(LimitsTest, WrongTokensAreLoggedOnceASecondPerAddressAndAllCounted) {
    // Curl's --interface makes each request come from the given source address.
    auto wrong = [this](const std::string& source) {
        return answerOf(curl({"--interface", source, "-H", "Authorization: Bearer wrong",
                              "--data-binary", "next", url("/admin")}))
            .status;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wrong("127.0.0.2"), 401);
    EXPECT_EQ(wrong("127.0.0.3"), 401);
    std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].substr(0, 10), "127.0.0.2:");
    EXPECT_NE(lines[0].find(": wrong admin token"), std::string::npos);
    EXPECT_EQ(lines[1].substr(0, 10), "127.0.0.3:");
    std::string metrics = "\n" + answerOf(curl({url("/metrics")})).body;
    EXPECT_EQ(web_test::sample(metrics, "qv_http_unauthorized_total"), 6);
    EXPECT_EQ(web_test::sample(metrics, "qv_http_requests_total{path=\"/admin\",code=\"401\"}"), 6);
}

TEST(RefusalLog, OneLineASecondPerAddressThenTheCountOfTheRest) {
    RefusalLog log;
    RefusalLog::Clock::time_point t0{};
    auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    EXPECT_EQ(log.refused("10.0.0.1:5000", at(0)), "10.0.0.1:5000: wrong admin token");
    EXPECT_EQ(log.refused("10.0.0.1:5001", at(10)), "");
    EXPECT_EQ(log.refused("10.0.0.1:5002", at(999)), "");
    EXPECT_EQ(log.refused("10.0.0.2:7000", at(999)), "10.0.0.2:7000: wrong admin token");
    EXPECT_EQ(log.refused("10.0.0.1:5003", at(1000)),
              "10.0.0.1:5003: wrong admin token (2 more from 10.0.0.1 since the last line)");
    EXPECT_EQ(log.refused("10.0.0.1:5004", at(2500)), "10.0.0.1:5004: wrong admin token");
}

TEST(RefusalLog, ManyAddressesCostBoundedMemory) {
    RefusalLog log;
    RefusalLog::Clock::time_point t0{};
    size_t lines = 0;
    // Makes 3 × kMaxAddresses distinct addresses, all at one instant, from i/256 and i%256; only
    // kMaxAddresses of them get a line.
    for (size_t i = 0; i < 3 * RefusalLog::kMaxAddresses; ++i) {
        lines +=
            !log.refused("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":1",
                         t0)
                 .empty();
    }
    EXPECT_EQ(lines, RefusalLog::kMaxAddresses);  // the rest only counted
    // A second later the table has room again.
    EXPECT_NE(log.refused("10.9.9.9:1", t0 + std::chrono::seconds(1)), "");
}

// The scheme matches in any case, and the token may follow spaces or a tab, with trailing space
// trimmed. No separator, another scheme, or no scheme at all gives "".
TEST(BearerToken, SchemeInAnyCase) {
    struct Case {
        std::string header;
        std::string token;
    };
    const Case cases[] = {
        {"Bearer abc", "abc"}, {"bearer abc", "abc"},  {"BEARER  abc ", "abc"},
        {"Bearer", ""},        {"Bearerabc", ""},      {"Basic abc", ""},
        {"abc", ""},           {"Bearer\tabc", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(bearerToken(c.header), c.token) << c.header;
}

TEST(HttpEndpointStart, AnAddressOtherHostsReachIsLoggedWithWhatItExposes) {
    StatusBoard board;
    std::vector<std::string> lines;
    HttpOptions options;
    options.log = [&lines](const std::string& line) { lines.push_back(line); };
    std::string error;
    HttpEndpoint local(board, kToken, {}, options);
    ASSERT_TRUE(local.start("127.0.0.1", 0, error)) << error;
    EXPECT_EQ(lines.size(), 0u);
    HttpEndpoint everywhere(board, kToken, {}, options);
    ASSERT_TRUE(everywhere.start("0.0.0.0", 0, error)) << error;
    ASSERT_EQ(lines.size(), 1u);
    // With rfind from position 0, a match can only be at the start, so this checks a prefix.
    EXPECT_EQ(lines[0].rfind("warning: 0.0.0.0:" + std::to_string(everywhere.port()) +
                                 " is reachable from other hosts",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("player's address"), std::string::npos);
}

}  // namespace
