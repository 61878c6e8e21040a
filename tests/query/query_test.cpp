// qv-query against real servers on loopback: the line and JSON forms, servers
// that do not answer, and the exit statuses a monitoring check relies on.

#include <gtest/gtest.h>

#include "query/query_output.h"
#include "server/process/server_harness.h"

namespace {

using e2e::RunningServer;

// The server runs with three bots and the name "Q test", which the output checks look for.
TEST(QueryTool, PrintsOneLinePerServerAndFailsWhenOneDoesNotAnswer) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--bots", "3", "--name", "Q test"}));
    std::string live = "127.0.0.1:" + std::to_string(server.port);
    UdpSocket silent;  // bound, so nothing answers and no error comes back
    ASSERT_TRUE(silent.open(0, nullptr));
    // The port was chosen by the system when the socket was bound to 0; localPort reads it back.
    std::string dead = "127.0.0.1:" + std::to_string(silent.localPort());

    // A query with only answering servers and the default timeout must exit with 0.
    ProcessResult answered = runProcess(QV_QUERY_EXE, {live});
    EXPECT_EQ(answered.status, 0) << answered.err;
    // The line holds the address, the quoted name, mode, map, human and bot counts out of the
    // slots, then time left, release and round-trip time. The time values vary, so only fixed
    // pieces are compared.
    EXPECT_EQ(answered.out.rfind(live + " \"Q test\" mode ffa, map arena, 0 humans and 3 bots of "
                                        "32, ",
                                 0),
              0u)
        << answered.out;
    EXPECT_NE(answered.out.find(" left, release snapshot-0001-4e2c9d8, "), std::string::npos);
    EXPECT_EQ(answered.out.substr(answered.out.size() - 4), " ms\n");

    // The short timeout bounds how long the silent server delays the test. Results are printed in
    // argument order, so the dead server's line comes first, and one silent server makes the
    // status 1 even though the live one answers.
    ProcessResult mixed = runProcess(QV_QUERY_EXE, {"--timeout", "0.5", dead, live});
    EXPECT_EQ(mixed.status, 1);
    std::string firstLine = mixed.out.substr(0, mixed.out.find('\n') + 1);
    EXPECT_EQ(firstLine, dead + " no answer\n");
    EXPECT_NE(mixed.out.find("\n" + live + " \"Q test\""), std::string::npos) << mixed.out;

    // JSON output is one object per line in argument order. An unanswered server gets answered
    // false and an error text in place of the info fields.
    ProcessResult json = runProcess(QV_QUERY_EXE, {"--json", "--timeout", "0.5", live, dead});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("{\"server\":\"" + live + "\",\"answered\":true,\"address\":\"" + live +
                            "\",\"name\":\"Q test\",\"mode\":\"ffa\",\"map\":\"arena\","
                            "\"humans\":0,\"bots\":3,\"slots\":32,\"timeLeft\":"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\n{\"server\":\"" + dead +
                            "\",\"answered\":false,\"error\":\"no answer\"}\n"),
              std::string::npos)
        << json.out;
    server.stop();
}

// Usage errors exit with 2, apart from the 1 used when a server is silent. The rejected values
// include a timeout of 0, nan or 61, ports 0 and 65536 (outside 1..65535), and a port with
// trailing junk.
TEST(QueryTool, UsageErrorsExitWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--timeout"},
        {"--timeout", "0", "127.0.0.1"},
        {"--timeout", "nan", "127.0.0.1"},
        {"--timeout", "61", "127.0.0.1"},
        {"--bogus", "127.0.0.1"},
        {"127.0.0.1:0"},
        {"127.0.0.1:65536"},
        {"127.0.0.1:27x"},
    };
    for (const auto& args : cases) {
        // Prints each argument list so that a failure names the case.
        SCOPED_TRACE(testing::PrintToString(args));
        ProcessResult result = runProcess(QV_QUERY_EXE, args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: qv-query"), std::string::npos);
    }
    // --help is not an error: it exits with 0 and prints the usage text on stdout.
    ProcessResult help = runProcess(QV_QUERY_EXE, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: qv-query", 0), 0u);
}

// The name holds ESC, a quote, a backslash and the byte 0xff. The line form replaces the control
// byte and the non-ASCII byte with '?' and keeps the quote and backslash as they are. The JSON
// form escapes all four.
TEST(QueryOutput, TextsFromTheNetworkCannotReachTheTerminalOrBreakTheJson) {
    QueryResult result;
    result.server = "127.0.0.1:27777";
    result.resolved = result.answered = true;
    result.address = {0x7F000001, 27777};
    result.info.name = "a\x1b[2Jb\"c\\\xff";
    result.info.mode = "ffa";
    result.info.map = "arena";
    result.info.players = 2;
    result.info.bots = 5;  // more bots than players: no negative humans
    result.info.maxPlayers = 32;
    result.info.timeLeft = 65;
    result.info.release = "r1";
    result.roundTripMs = 1.5;
    // Humans are players minus bots, floored at zero: 2 − 5 gives 0. timeLeft 65 is shown as 1:05,
    // and 1.5 ms is written with two decimals here and three in JSON.
    EXPECT_EQ(queryLine(result),
              "127.0.0.1:27777 \"a?[2Jb\"c\\?\" mode ffa, map arena, 0 humans and 5 bots of 32, "
              "1:05 left, release r1, 1.50 ms");
    EXPECT_EQ(queryJson(result),
              "{\"server\":\"127.0.0.1:27777\",\"answered\":true,\"address\":\"127.0.0.1:27777\","
              "\"name\":\"a\\u001b[2Jb\\\"c\\\\\\u00ff\",\"mode\":\"ffa\",\"map\":\"arena\","
              "\"humans\":0,\"bots\":5,\"slots\":32,\"timeLeft\":65,\"release\":\"r1\","
              "\"protocol\":11,\"rttMs\":1.500}");
    // Protocol 11 appears in the JSON but not in the line; the line names the protocol only when
    // it is some other value, such as 10.
    result.info.protocol = 10;
    EXPECT_NE(queryLine(result).find(", protocol 10, "), std::string::npos);
}

// A default QueryResult has not resolved its host, so both forms report "unknown host" with no
// address or info.
TEST(QueryOutput, UnknownHostIsReportedAsSuch) {
    QueryResult result;
    result.server = "nowhere.invalid:27777";
    EXPECT_EQ(queryLine(result), "nowhere.invalid:27777 unknown host");
    EXPECT_EQ(queryJson(result),
              "{\"server\":\"nowhere.invalid:27777\",\"answered\":false,\"error\":\"unknown "
              "host\"}");
}

}  // namespace
