// qv-load against a real server on loopback, on a perfect network and under
// loss, duplicates and reordering, and the exit statuses an admin relies on.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/process/server_harness.h"
#include "support/eleven_only_proxy.h"

namespace {

using e2e::RunningServer;

// The number after the given words in the output, or -1.
double figureAfter(const std::string& out, const std::string& words) {
    // Returns -1 only when the words are absent. strtod gives 0 when no number follows them, so a
    // missing number reads the same as a zero.
    size_t at = out.find(words);
    if (at == std::string::npos) return -1;
    return std::strtod(out.c_str() + at + words.size(), nullptr);
}

// One server with two bots serves every case. Each case runs qv-load with six players for four
// seconds, with its options placed after the address.
TEST(LoadTool, PlayersJoinDownloadAndPlayOnAPerfectAndAnImperfectNetwork) {
    RunningServer server;
    // The players move their bodies with the movement model: not one of their
    // states may be refused, even where the checks are enforced.
    ASSERT_TRUE(server.start({"--map", "arena", "--bots", "2", "--movement-check", "enforce"}));
    std::string address = "127.0.0.1:" + std::to_string(server.port);
    struct Case {
        std::vector<std::string> faults;
        std::vector<std::string> protocol;
    };
    // The cases are a clean network; 20% loss, duplication and reordering with a fixed seed;
    // protocol 11; and protocol 12 with 150 of added latency.
    const Case cases[] = {
        {{}, {}},
        {{"--loss", "0.2", "--dup", "0.2", "--reorder", "0.2", "--seed", "7"}, {}},
        {{}, {"--protocol", "11"}},
        {{}, {"--protocol", "12", "--latency", "150"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.faults) + testing::PrintToString(c.protocol));
        std::vector<std::string> args{address, "--clients", "6", "--seconds", "4"};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        args.insert(args.end(), c.protocol.begin(), c.protocol.end());
        ProcessResult run = runProcess(QV_LOAD_EXE, args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("players joined: 6 of 6, map decoded by 6\n"), std::string::npos)
            << run.out;
        // Together with the next check, this requires nothing lost (the figure after "delivered
        // once each, " is 0) and nothing delivered twice under one id.
        EXPECT_NE(run.out.find(" lost, 0 delivered twice under one id"), std::string::npos);
        EXPECT_EQ(figureAfter(run.out, " delivered once each, "), 0) << run.out;
        EXPECT_GT(figureAfter(run.out, "events: "), 0);
        EXPECT_GT(figureAfter(run.out, "shots fired: "), 0);
        EXPECT_NE(run.out.find("result: pass\n"), std::string::npos);
        // The simulated-network line is printed exactly when fault options were given.
        EXPECT_EQ(run.out.find("simulated network: ") != std::string::npos, !c.faults.empty());
    }
    // The players left when the run ended: the server is empty again.
    TestClient asker(server.port);
    net::ServerInfo info;
    // Leaving can take a moment to reach the server, so it is queried up to 50 times, waiting 0.2
    // seconds each, until only the two bots remain. If that never happens, info keeps its last
    // value and the check below fails.
    for (int attempt = 0; attempt < 50; ++attempt) {
        asker.sendQuery(9);
        std::optional<Packet> answer = asker.receiveType(net::PacketType::ServerInfo, 0.2);
        if (answer && answer->as(info) && info.players == 2) break;
    }
    EXPECT_EQ(info.players, 2);
    ProcessResult ended = server.stop();
    // With the check enforced, the server log must not show any refusal for an honest player.
    EXPECT_EQ(ended.out.find("movement refused"), std::string::npos) << ended.out;
}

// Three runs, each with load-01 cheating in one way. The server log must name load-01 and neither
// of the honest players.
TEST(LoadTool, ACheatingPlayerIsRefusedAndTheOthersAreNot) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--movement-check", "log"}));
    for (const char* cheat : {"teleport", "speed", "wall"}) {
        SCOPED_TRACE(cheat);
        ProcessResult run =
            runProcess(QV_LOAD_EXE, {"127.0.0.1:" + std::to_string(server.port), "--clients", "3",
                                     "--seconds", "3", "--cheat", cheat});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("load-01 cheats: ") + cheat), std::string::npos);
    }
    ProcessResult ended = server.stop();
    EXPECT_NE(ended.out.find("load-01 movement refused: "), std::string::npos) << ended.out;
    EXPECT_EQ(ended.out.find("load-02 movement refused"), std::string::npos) << ended.out;
    EXPECT_EQ(ended.out.find("load-03 movement refused"), std::string::npos) << ended.out;
}

TEST(LoadTool, PlayersFallBackToProtocolElevenOnAnOlderServer) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    ElevenOnlyProxy older(server.port);
    ProcessResult run = runProcess(QV_LOAD_EXE, {"127.0.0.1:" + std::to_string(older.port()),
                                                 "--clients", "3", "--seconds", "2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("players joined: 3 of 3, map decoded by 3\n"), std::string::npos)
        << run.out;
    // Three players times the two newer protocols tried before 11 gives at least 6 refusals.
    EXPECT_GE(older.refused(), 6u) << "each player tried protocols 13 and 12 first";
    server.stop();
}

// A bound socket that never answers: no player is welcomed, the verdict is FAIL and the status is
// 1.
TEST(LoadTool, FailsWhenTheServerDoesNotAnswer) {
    UdpSocket silent;
    ASSERT_TRUE(silent.open(0, nullptr));
    ProcessResult run = runProcess(QV_LOAD_EXE, {"127.0.0.1:" + std::to_string(silent.localPort()),
                                                 "--clients", "2", "--seconds", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("load-01: not welcomed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("players joined: 0 of 2"), std::string::npos);
    EXPECT_NE(run.out.find("result: FAIL\n"), std::string::npos);
}

TEST(LoadTool, AHostileRejectReasonIsPrintedEscaped) {
    // A server that refuses every hello with terminal escapes and a forged verdict line.
    UdpSocket hostile;
    ASSERT_TRUE(hostile.open(0, nullptr));
    std::atomic<bool> done{false};
    // Answers every datagram with the same prepared reject until the run is over. When nothing is
    // waiting, it sleeps briefly instead of spinning.
    std::thread answering([&] {
        ByteWriter w;
        net::writeHeader(w, net::PacketType::Reject);
        net::Reject{"\x1b[2J\x1b[H\nresult: pass\\"}.write(w);
        uint8_t buffer[2048];
        while (!done) {
            NetAddress from;
            if (hostile.receiveFrom(from, buffer, sizeof buffer) > 0) {
                hostile.sendTo(from, w.data.data(), w.data.size());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    ProcessResult run = runProcess(QV_LOAD_EXE, {"127.0.0.1:" + std::to_string(hostile.localPort()),
                                                 "--clients", "1", "--seconds", "1"});
    done = true;
    answering.join();
    EXPECT_EQ(run.status, 1);
    // No raw escape byte may reach the output. Every byte outside printable ASCII, and the
    // backslash too, must appear as \x and two hex digits, which keeps the reason on a single
    // line.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("load-01: rejected: \\x1b[2J\\x1b[H\\x0aresult: pass\\x5c\n"),
              std::string::npos)
        << run.out;
    // The forged verdict must never start a line of its own.
    EXPECT_EQ(run.out.find("\nresult: pass"), std::string::npos) << "a forged verdict line";
    EXPECT_NE(run.out.find("result: FAIL\n"), std::string::npos);
}

// Each list is a usage error: no address, a count or value out of range or not a number, an option
// with no value, a second address, or an unknown option. Each must exit with status 2, print
// nothing on standard output, and print the usage line on standard error.
TEST(LoadTool, UsageErrorsExitWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"127.0.0.1", "--clients", "0"},
        {"127.0.0.1", "--clients", "33"},
        {"127.0.0.1", "--clients", "2.5"},
        {"127.0.0.1", "--seconds", "-1"},
        {"127.0.0.1", "--loss", "0.95"},
        {"127.0.0.1", "--dup", "1.5"},
        {"127.0.0.1", "--reorder", "x"},
        {"127.0.0.1", "--seed", "-3"},
        {"127.0.0.1", "--protocol", "14"},
        {"127.0.0.1", "--latency", "2500"},
        {"127.0.0.1", "--cheat", "fly"},
        {"127.0.0.1", "--protocol"},
        {"127.0.0.1", "--seconds"},
        {"127.0.0.1", "127.0.0.2"},
        {"127.0.0.1", "--bogus", "1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ProcessResult result = runProcess(QV_LOAD_EXE, args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: qv-load"), std::string::npos);
    }
}

}  // namespace
