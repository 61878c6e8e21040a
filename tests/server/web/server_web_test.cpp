// The real qv-server with --http, seen from outside: curl, promtool, qv-query and
// headless Chromium against the endpoint while bots play and test clients send
// traffic whose every datagram the metrics must count.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "server/web/http_endpoint.h"
#include "server/web/server_web_fixture.h"
#include "server/web/web_fixture.h"

namespace {

using web_test::answerOf;
using web_test::curl;
using web_test::kBots;
using web_test::pythonOver;
using web_test::ServerWebTest;

TEST_F(ServerWebTest, AdminTokenIsWrittenForTheServersUserOnly) {
    EXPECT_EQ(token.size(), 32u);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(server.work / "admin.token").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ServerWebTest, MetricsPassPromtoolAndCountEveryDatagramTheTestSent) {
    std::string before = settledMetrics();
    ProcessResult checked = web_test::promtoolCheck(before.substr(1));
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err << before;
    auto value = [](const std::string& text, const std::string& series) {
        return web_test::sample(text, series);
    };
    EXPECT_EQ(value(before, "qv_players{kind=\"bot\"}"), kBots);
    EXPECT_EQ(value(before, "qv_players{kind=\"human\"}"), 0);
    EXPECT_EQ(value(before, "qv_map_info{map=\"arena\"}"), 1);
    EXPECT_GT(value(before, "qv_tick_duration_seconds_count"), 0);

    // Queries, each answered; junk without the game's header; and one player.
    const int kQueries = 7, kJunk = 3;
    TestClient asker(server.port);
    size_t answerBytes = 0;
    for (int i = 0; i < kQueries; ++i) {
        asker.sendQuery(uint32_t(100 + i));
        std::optional<Packet> answer = asker.receiveType(net::PacketType::ServerInfo);
        ASSERT_TRUE(answer);
        answerBytes += answer->bytes.size();
    }
    for (int i = 0; i < kJunk; ++i) asker.sendRaw({'j', 'u', 'n', 'k'});
    TestClient player(server.port);
    ASSERT_TRUE(e2e::join(player, "watcher"));

    const std::string queries = "qv_datagrams_received_total{type=\"query\"}";
    const std::string welcomes = "qv_datagrams_sent_total{type=\"welcome\"}";
    const std::string junk = "qv_datagrams_dropped_total{reason=\"bad_header\"}";
    ASSERT_EQ(awaitSample(welcomes, value(before, welcomes) + 1), value(before, welcomes) + 1);
    ASSERT_EQ(awaitSample(junk, value(before, junk) + kJunk), value(before, junk) + kJunk);
    std::string after = settledMetrics();
    struct Case {
        std::string series;
        double added;
    };
    const Case cases[] = {
        {queries, kQueries},
        {"qv_received_bytes_total{type=\"query\"}", kQueries * 9.0},  // header and token
        {"qv_datagrams_sent_total{type=\"server_info\"}", kQueries},
        {"qv_sent_bytes_total{type=\"server_info\"}", double(answerBytes)},
        // The handshake: a hello, the challenge, the hello with its cookie, the welcome.
        {"qv_datagrams_received_total{type=\"hello\"}", 2},
        {"qv_datagrams_sent_total{type=\"challenge\"}", 1},
        {welcomes, 1},
        {"qv_datagrams_received_total{type=\"other\"}", 0},
        {junk, kJunk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value(after, c.series) - value(before, c.series), c.added) << c.series;
    }
    EXPECT_EQ(awaitSample("qv_players{kind=\"human\"}", 1), 1);
    // Snapshots go to the one client only.
    double snapshots = value(after, "qv_snapshots_sent_total");
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(snapshots, value(after, "qv_datagrams_sent_total{type=\"snapshot\"}"));
    checked = web_test::promtoolCheck(after.substr(1));
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST_F(ServerWebTest, StatusShowsWhatQvQueryShowsAndThePlayers) {
    TestClient player(server.port);
    ASSERT_TRUE(e2e::join(player, "watcher"));
    ASSERT_EQ(awaitSample("qv_players{kind=\"human\"}", 1), 1);
    ProcessResult query =
        runProcess(QV_QUERY_EXE, {"--json", "127.0.0.1:" + std::to_string(server.port)});
    ASSERT_EQ(query.status, 0) << query.err;
    std::string status = answerOf(curl({url("/status")})).body;
    for (const char* field :
         {"name", "mode", "map", "humans", "bots", "slots", "release", "protocol"}) {
        std::string expression = "s['" + std::string(field) + "']";
        EXPECT_EQ(pythonOver(status, expression), pythonOver(query.out, expression)) << field;
    }
    // The clock runs between the two questions.
    int left = std::stoi(pythonOver(status, "s['timeLeft']"));
    EXPECT_NEAR(left, std::stoi(pythonOver(query.out, "s['timeLeft']")), 2);
    EXPECT_EQ(pythonOver(status, "sorted(p['kind'] for p in s['players'])"),
              "['bot', 'bot', 'bot', 'bot', 'bot', 'bot', 'human']");
    EXPECT_EQ(pythonOver(status, "[p['name'] for p in s['players'] if p['kind'] == 'human']"),
              "['watcher']");
    EXPECT_EQ(pythonOver(status, "[p['address'] for p in s['players'] if p['kind'] == 'human']"),
              "['" + player.address().toString() + "']");
}

// A player that acknowledges what it gets: the server measures its round trip
// and loss, and the status, the admin's players and the metrics all show them
// alike.
TEST_F(ServerWebTest, EachPlayersRoundTripAndLossAreShownAlike) {
    TestClient player(server.port);
    ASSERT_TRUE(e2e::join(player, "measured"));
    uint32_t ack = 0;
    // Two seconds of a client that answers every snapshot, then a window of states.
    for (e2e::Clock::time_point end = e2e::after(2); e2e::secondsUntil(end) > 0;) {
        std::optional<net::Snapshot> s =
            e2e::snapshotWhere(player, [](const net::Snapshot&) { return true; });
        ASSERT_TRUE(s);
        for (const net::Event& e : s->events) ack = std::max(ack, e.id);
        net::ClientState state;
        state.ack = ack;
        player.sendState(state);
    }
    for (int i = 0; i < 130; ++i) {
        net::ClientState state;
        state.ack = ack;
        player.sendState(state);
    }
    EXPECT_GE(awaitSample("qv_client_rtt_seconds_count", 1), 1);
    EXPECT_GE(awaitSample("qv_client_loss_ratio_count", 1), 1);
    const char* mine = "[p for p in s['players'] if p['name'] == 'measured'][0]";
    std::string status = answerOf(curl({url("/status")})).body;
    double roundTrip = std::stod(pythonOver(status, std::string(mine) + "['roundTrip']"));
    EXPECT_GE(roundTrip, 0);
    EXPECT_LT(roundTrip, 1);
    EXPECT_EQ(pythonOver(status, std::string(mine) + "['loss']"), "0.0");

    ProcessResult players =
        runProcess(QV_ADMIN_EXE, {"--socket", server.adminSocket(), "--json", "players"}, "", 30);
    ASSERT_EQ(players.status, 0) << players.err;
    std::string keys = "[sorted(p.keys()) for p in s['players']]";
    EXPECT_EQ(pythonOver(players.out, keys), pythonOver(status, keys)) << "one shape for a player";
    EXPECT_EQ(pythonOver(players.out, std::string(mine) + "['loss']"), "0.0");
    EXPECT_EQ(pythonOver(players.out, std::string(mine) + "['address']"),
              player.address().toString());
}

TEST_F(ServerWebTest, AdminRequestsWithoutTheTokenAreRefused) {
    struct Case {
        std::vector<std::string> headers;
    };
    const Case cases[] = {{{}}, {{"Authorization: Bearer " + std::string(32, '0')}}};
    for (const Case& c : cases) {
        std::vector<std::string> args{"--data-binary", "next"};
        for (const std::string& h : c.headers) args.insert(args.end(), {"-H", h});
        args.push_back(url("/admin"));
        EXPECT_EQ(answerOf(curl(args)).status, 401);
    }
    EXPECT_EQ(awaitSample("qv_http_unauthorized_total", 2), 2);
}

// Headless Chromium with a fresh profile, that lets the page's scripts run for
// three seconds of the page's time, then does what the last arguments ask.
ProcessResult chromium(const std::filesystem::path& profile, std::vector<std::string> last) {
    std::vector<std::string> args{"--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.string(),
                                  "--virtual-time-budget=3000"};
    args.insert(args.end(), last.begin(), last.end());
    return runProcess("chromium", args, "", 120);
}

// The page's actions go through the admin commands: what they do is what the
// admin socket's commands do, seen by a player.
TEST_F(ServerWebTest, AdminCommandsWithTheTokenRunAsOnTheAdminSocket) {
    TestClient player(server.port);
    net::Welcome welcome;
    ASSERT_TRUE(e2e::join(player, "target", welcome));
    auto admin = [&](const std::string& line) {
        return answerOf(
            curl({"-H", "Authorization: Bearer " + token, "--data-binary", line, url("/admin")}));
    };

    web_test::Answer said = admin("say hello from the page");
    EXPECT_EQ(said.status, 200);
    EXPECT_EQ(said.body, "ok\n\n");
    EXPECT_TRUE(e2e::snapshotWhere(player, [](const net::Snapshot& s) {
        return e2e::findMessage(s, "[admin] hello from the page") != nullptr;
    }));

    web_test::Answer unknown = admin("frobnicate");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body.rfind("error: unknown command 'frobnicate'", 0), 0u) << unknown.body;
    web_test::Answer twoLines = admin("say one\nsay two");
    EXPECT_EQ(twoLines.status, 400);
    EXPECT_EQ(twoLines.body, "error: one command line per request\n\n");
    web_test::Answer json = admin("json status");
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(pythonOver(json.body, "s['ok']"), "True");

    web_test::Answer kicked = admin("kick " + std::to_string(welcome.playerId) + " cheating");
    EXPECT_EQ(kicked.status, 200) << kicked.body;
    std::optional<Packet> reject = player.receiveType(net::PacketType::Reject);
    ASSERT_TRUE(reject);
    net::Reject reason;
    ASSERT_TRUE(reject->as(reason));
    EXPECT_EQ(reason.reason, "cheating");
    // The log names the client the request came from.
    const std::string audit = ": kick " + std::to_string(welcome.playerId) + " (cheating)\n";
    ASSERT_TRUE(server.process->waitForOutput(audit));
    std::string log = server.process->output();
    size_t at = log.rfind("\n", log.find(audit)) + 1;
    EXPECT_EQ(log.compare(at, 23, "[admin] http 127.0.0.1:"), 0) << log.substr(at, 60);
    EXPECT_EQ(awaitSampleWhere("qv_players{kind=\"human\"}", [](double n) { return n == 0; }), 0);

    // A banned address's queries are dropped, and counted so.
    TestClient asker(server.port);
    std::string ip = asker.address().toString();
    ip.resize(ip.find(':'));
    EXPECT_EQ(admin("ban " + ip + " 5m testing").status, 200);
    asker.sendQuery(1);
    asker.sendQuery(2);
    EXPECT_EQ(awaitSample("qv_datagrams_dropped_total{reason=\"banned\"}", 2), 2);
}

// One page load: the DOM as it stands after the scripts ran.
std::string pageDom(const std::string& url, const std::filesystem::path& profile) {
    ProcessResult r = chromium(profile, {"--dump-dom", url});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

struct Dot {
    double x = 0, z = 0;
    std::string name;
};

// The text between the first `before` at or after `from` and the next `after`;
// from is moved past it. Empty, with from at the end, when there is none.
std::string between(const std::string& text, const std::string& before, const std::string& after,
                    size_t& from) {
    size_t start = text.find(before, from);
    size_t end = start == std::string::npos ? start : text.find(after, start + before.size());
    if (end == std::string::npos) {
        from = text.size();
        return "";
    }
    from = end + after.size();
    return text.substr(start + before.size(), end - start - before.size());
}

// Every text between before and after, in order.
std::vector<std::string> allBetween(const std::string& text, const std::string& before,
                                    const std::string& after) {
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        std::string piece = between(text, before, after, at);
        if (at < text.size() || !piece.empty()) found.push_back(piece);
    }
    return found;
}

// The dots the page drew, by player id: <g id="dot-N"><line .../><circle ...
// cx="X" cy="Z" ...><title>NAME</title></circle></g>.
std::map<int, Dot> dotsOf(const std::string& dom) {
    std::map<int, Dot> dots;
    for (const std::string& group : allBetween(dom, "<g id=\"dot-", "</g>")) {
        size_t at = 0;
        Dot dot;
        dot.x = std::atof(between(group, " cx=\"", "\"", at).c_str());
        at = 0;
        dot.z = std::atof(between(group, " cy=\"", "\"", at).c_str());
        at = 0;
        dot.name = between(group, "<title>", "</title>", at);
        dots[std::atoi(group.c_str())] = dot;
    }
    return dots;
}

// The scoreboard's names: <td class="name"[ title="..."]>NAME</td>.
std::vector<std::string> scoreboardNames(const std::string& dom) {
    std::vector<std::string> names;
    for (const std::string& cell : allBetween(dom, "<td class=\"name\"", "</td>")) {
        names.push_back(cell.substr(cell.find('>') + 1));
    }
    return names;
}

TEST_F(ServerWebTest, LivePageInChromiumShowsTheBotsMovingAndTheScoreboard) {
    TempFolder profile;
    std::string first = pageDom(url("/"), profile / "first");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the two states a second apart
    std::string second = pageDom(url("/"), profile / "second");

    std::map<int, Dot> before = dotsOf(first), after = dotsOf(second);
    ASSERT_EQ(before.size(), size_t(kBots)) << first;
    ASSERT_EQ(after.size(), size_t(kBots)) << second;
    int moved = 0;
    for (const auto& [id, dot] : after) {
        ASSERT_EQ(before.count(id), 1u);
        EXPECT_EQ(dot.name, before[id].name);  // the name shown on hover
        moved += std::hypot(dot.x - before[id].x, dot.z - before[id].z) > 0.1;
    }
    EXPECT_GT(moved, 0) << "no bot moved in a second";

    // The plan is the map tool's, and the scoreboard lists what /status lists.
    EXPECT_NE(second.find("<title>arena</title>"), std::string::npos);
    std::string status = answerOf(curl({url("/status")})).body;
    std::vector<std::string> names = scoreboardNames(second);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testing::PrintToString(names),
              pythonOver(status,
                         "'{ ' + ', '.join('\"' + n + '\"' for n in "
                         "sorted(p['name'] for p in s['players'])) + ' }'"));
    for (const auto& [id, dot] : after) {
        EXPECT_NE(std::find(names.begin(), names.end(), dot.name), names.end()) << dot.name;
    }
    // Every row has its round trip and loss cells, empty for a bot.
    EXPECT_EQ(allBetween(second, "<td class=\"num rtt\">", "</td>"),
              std::vector<std::string>(kBots, ""));
    EXPECT_EQ(allBetween(second, "<td class=\"num loss\">", "</td>").size(), size_t(kBots));
    EXPECT_NE(second.find("id=\"clock\">"), std::string::npos);
    EXPECT_EQ(second.find("id=\"clock\">--:--<"), std::string::npos);  // the clock was set

    // The page asked for the status at least 5 times a second of its own time.
    EXPECT_GE(web_test::sample(metrics(), "qv_http_requests_total{path=\"/status\",code=\"200\"}"),
              2 * 15);
}

TEST_F(ServerWebTest, LivePageShowsTheIntermissionClockAndTheVote) {
    web_test::Answer next = answerOf(
        curl({"-H", "Authorization: Bearer " + token, "--data-binary", "next", url("/admin")}));
    ASSERT_EQ(next.status, 200) << next.body;
    ASSERT_EQ(awaitSample("qv_intermission", 1), 1);
    std::string status = answerOf(curl({url("/status")})).body;
    std::string options = pythonOver(status, "len(s['vote'])");
    ASSERT_NE(options, "0") << status;

    TempFolder profile;
    std::string dom = pageDom(url("/"), profile / "p");
    EXPECT_NE(dom.find("id=\"phase\">Intermission<"), std::string::npos);
    EXPECT_NE(dom.find("<section id=\"vote\">"), std::string::npos);  // shown, not hidden
    size_t listed = allBetween(dom, "<li>", " \u2014 0 votes<div").size();
    EXPECT_EQ(std::to_string(listed), options) << dom.substr(dom.find("id=\"vote\""), 600);
}

TEST_F(ServerWebTest, ScreenshotShowsThePage) {
    TempFolder folder;
    std::filesystem::path shot = folder / "page.png";
    ProcessResult r = chromium(folder / "profile", {"--window-size=1280,800", "--hide-scrollbars",
                                                    "--screenshot=" + shot.string(), url("/")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream png(shot, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // A page that drew nothing compresses to a few kilobytes; the plan and the table do not.
    EXPECT_GT(bytes.size(), 20000u);
    if (const char* keep = std::getenv("QV_KEEP_SCREENSHOT")) {
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace

namespace {

// The server refuses to start when its endpoint cannot be served, before it
// announces anything.
TEST(ServerWebStart, AnEndpointThatCannotBeServedStopsTheStart) {
    TempFolder work;
    StatusBoard board;
    HttpEndpoint taken(board, std::string(32, 'a'), {});
    std::string error;
    ASSERT_TRUE(taken.start("127.0.0.1", 0, error));
    std::filesystem::create_directories(work / "unsafe");
    std::ofstream(work / "unsafe" / "admin.token") << std::string(32, 'b');
    std::filesystem::permissions(work / "unsafe" / "admin.token", std::filesystem::perms(0644));
    struct Case {
        std::string folder;
        std::string http;
        std::string err;
    };
    const Case cases[] = {
        {work.path().string(), "127.0.0.1:" + std::to_string(taken.port()),
         "Cannot start the server: cannot listen on 127.0.0.1:" + std::to_string(taken.port()) +
             " (in use, or not an address of this host)\n"},
        {(work / "unsafe").string(), "127.0.0.1:0",
         "Cannot start the server: admin.token: readable by others (chmod 600 it, or remove it "
         "for a new token)\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = runProcess(QV_SERVER_EXE,
                                     {"--port", std::to_string(e2e::freePort()), "--map", "arena",
                                      "--no-update", "--http", c.http},
                                     c.folder, 30);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("[server]"), std::string::npos) << r.out;
    }
}

}  // namespace
