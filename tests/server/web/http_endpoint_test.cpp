// The endpoint in process, spoken to with the real curl: what each path answers,
// the admin token's check before any command runs, and the limits on requests.

#include "server/web/http_endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "server/web/live_page.h"
#include "server/web/status_json.h"
#include "server/web/web_fixture.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_plan.h"

namespace {

using web_test::Answer;
using web_test::answerOf;
using web_test::curl;

// The endpoint is given this 32-digit hex value as its admin token.
const std::string kToken = "00112233445566778899aabbccddeeff";

// An endpoint on a free loopback port over a board with the sample status, whose
// admin commands are recorded and answered "ok".
class EndpointTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(board.tryPublish(web_test::sampleStatus()));
        // Port 0 lets the system choose a free port, and port() reports the one actually bound.
        ASSERT_TRUE(endpoint.start("127.0.0.1", 0, error)) << error;
        ASSERT_NE(endpoint.port(), 0);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(endpoint.port()) + path;
    }

    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }

    StatusBoard board;
    std::mutex mutex;
    std::vector<std::string> ran;
    std::string lastClient;
    HttpEndpoint endpoint{
        board, kToken, [this](const std::string& line, const std::string& client) {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(line);
            lastClient = client;
            // The result's flag decides the status: true answers 200, false answers 400, each with
            // the given text.
            return line == "bad" ? AdminResult{false, "error: no such command\n\n"}
                                 : AdminResult{true, "ok\n\n"};
        }};
    std::string error;
};

TEST_F(EndpointTest, PathsAnswerWithTheirContent) {
    Answer status = answerOf(curl({url("/status")}));
    EXPECT_EQ(status.status, 200);
    // The body is the sample status as JSON plus a line feed.
    EXPECT_EQ(status.body, statusJson(web_test::sampleStatus()) + "\n");

    Answer page = answerOf(curl({url("/")}));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, livePageHtml());

    // -D - puts the response headers into the output so Content-Type can be checked; version=0.0.4
    // is the Prometheus text format.
    ProcessResult metrics = curl({"-D", "-", url("/metrics")});
    EXPECT_NE(metrics.out.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    // The leading line feed makes the match start at the beginning of a metric line.
    EXPECT_NE(metrics.out.find("\nqv_player_slots 32\n"), std::string::npos) << metrics.out;

    Answer missing = answerOf(curl({url("/nothing")}));
    EXPECT_EQ(missing.status, 404);
    Answer wrongMethod = answerOf(curl({"-X", "POST", url("/status")}));
    // For a POST to /status, the test asks only that the answer is not 200.
    EXPECT_NE(wrongMethod.status, 200);
}

TEST_F(EndpointTest, PlanIsTheMapToolsDrawingOfThePublishedMap) {
    // 503 until a plan is published.
    EXPECT_EQ(answerOf(curl({url("/plan.svg")})).status, 503);  // no map yet
    MapDef map;
    ASSERT_TRUE(makeBuiltinMap("spire", map));
    PropLibrary props;
    props.load(QV_SOURCE_DIR "/assets/props");
    // own counts the map's own solids before the props add their collision solids; the plan gets
    // this count and revision 4, which the header must carry.
    size_t own = map.solids.size();
    props.addCollision(map);
    board.publishPlan(std::make_shared<MapPlan>(map, own, props, 4));
    ProcessResult plan = curl({"-D", "-", url("/plan.svg")});
    EXPECT_NE(plan.out.find("X-Map-Revision: 4"), std::string::npos);
    EXPECT_NE(plan.out.find(mapPlanSvg(map, own, props)), std::string::npos);
}

TEST_F(EndpointTest, AdminCommandsNeedTheBearerTokenAndNoCookieCounts) {
    struct Case {
        std::vector<std::string> headers;
        int status;
    };
    // Six refusals: no header, a wrong token, one digit short, the Basic scheme, no scheme, and a
    // cookie.
    const Case refused[] = {
        {{}, 401},
        {{"Authorization: Bearer wrong"}, 401},
        {{"Authorization: Bearer " + kToken.substr(1)}, 401},
        {{"Authorization: Basic " + kToken}, 401},
        {{"Authorization: " + kToken}, 401},
        {{"Cookie: token=" + kToken}, 401},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args{"--data-binary", "say hello"};
        // Each header becomes its own -H argument.
        for (const std::string& h : c.headers) args.insert(args.end(), {"-H", h});
        args.push_back(url("/admin"));
        ProcessResult r = curl(args);
        EXPECT_EQ(answerOf(r).status, c.status) << testing::PrintToString(c.headers);
        EXPECT_EQ(answerOf(r).body, "error: missing or wrong admin token\n");
    }
    // None of the refused requests reached the handler.
    EXPECT_EQ(commands(), std::vector<std::string>{});  // nothing ran

    Answer ok = answerOf(curl(
        {"-H", "Authorization: Bearer " + kToken, "--data-binary", "say hello", url("/admin")}));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "ok\n\n");
    Answer bad = answerOf(
        curl({"-H", "Authorization: Bearer " + kToken, "--data-binary", "bad", url("/admin")}));
    // The handler's false for "bad" maps to 400 with its text.
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "error: no such command\n\n");
    EXPECT_EQ(commands(), (std::vector<std::string>{"say hello", "bad"}));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The client is reported as the address, then a colon and the port.
        EXPECT_EQ(lastClient.rfind("127.0.0.1:", 0), 0u)
            << "the log names the client: " << lastClient;
    }

    // A line feed is put in front so the first metric line has one before it like every other.
    std::string metrics = "\n" + answerOf(curl({url("/metrics")})).body;
    // The six refusals are counted both in the total and per path and code.
    EXPECT_EQ(web_test::sample(metrics, "qv_http_unauthorized_total"), 6);
    EXPECT_EQ(web_test::sample(metrics, "qv_http_requests_total{path=\"/admin\",code=\"401\"}"), 6);
}

TEST_F(EndpointTest, OversizedRequestsAreRefusedUnread) {
    // The body "say " plus 8192 bytes is over the limit, so it answers 413 and the handler never
    // sees it.
    std::string big(8192, 'x');
    Answer body = answerOf(curl(
        {"-H", "Authorization: Bearer " + kToken, "--data-binary", "say " + big, url("/admin")}));
    EXPECT_EQ(body.status, 413);
    Answer header = answerOf(curl({"-H", "X-Long: " + big + big, url("/status")}));
    EXPECT_NE(header.status, 200);
    // A path of 16 KiB is refused as well; only a non-200 answer is required.
    Answer path = answerOf(curl({url("/" + big + big)}));
    EXPECT_NE(path.status, 200);
    EXPECT_EQ(commands(), std::vector<std::string>{});
}

TEST(HttpAddress, ParsesDottedAddressAndPort) {
    struct Case {
        std::string text;
        bool ok;
        std::string address;
        uint16_t port;
        std::string error;
    };
    // Port must be 0 to 65535 without a sign, and the address a dotted IPv4 one, not a host name;
    // on failure address and port stay empty and 0.
    const Case cases[] = {
        {"127.0.0.1:27780", true, "127.0.0.1", 27780, ""},
        {"0.0.0.0:0", true, "0.0.0.0", 0, ""},
        {"127.0.0.1", false, "", 0, "'127.0.0.1' is not ADDRESS:PORT"},
        {"localhost:80", false, "", 0, "'localhost' is not an IPv4 address"},
        {"127.0.0.1:65536", false, "", 0, "'65536' is not a port"},
        {"127.0.0.1:", false, "", 0, "'' is not a port"},
        {"127.0.0.1:+80", false, "", 0, "'+80' is not a port"},
        {":80", false, "", 0, "'' is not an IPv4 address"},
    };
    for (const Case& c : cases) {
        std::string address, error;
        uint16_t port = 0;
        EXPECT_EQ(parseHttpAddress(c.text, address, port, error), c.ok) << c.text;
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(HttpEndpoint, BeforeTheFirstStatusPathsSayStarting) {
    StatusBoard board;
    // An empty handler stands for admin commands not being available yet.
    HttpEndpoint endpoint(board, kToken, {});
    std::string error;
    ASSERT_TRUE(endpoint.start("127.0.0.1", 0, error)) << error;
    std::string base = "http://127.0.0.1:" + std::to_string(endpoint.port());
    // No status has been published, so /status and /metrics answer 503, while the page is still
    // served.
    EXPECT_EQ(answerOf(curl({base + "/status"})).status, 503);
    EXPECT_EQ(answerOf(curl({base + "/metrics"})).status, 503);
    EXPECT_EQ(answerOf(curl({base + "/"})).status, 200);
    Answer admin = answerOf(
        curl({"-H", "Authorization: Bearer " + kToken, "--data-binary", "next", base + "/admin"}));
    EXPECT_EQ(admin.status, 503);
    EXPECT_EQ(admin.body, "error: admin commands are not available\n");
}

TEST(HttpEndpoint, AnAddressInUseFailsToStart) {
    StatusBoard board;
    HttpEndpoint first(board, kToken, {});
    std::string error;
    ASSERT_TRUE(first.start("127.0.0.1", 0, error));
    HttpEndpoint second(board, kToken, {});
    // A second endpoint on the same port fails, and the error names both address and port.
    EXPECT_FALSE(second.start("127.0.0.1", first.port(), error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                         " (in use, or not an address of this host)");
}

}  // namespace
