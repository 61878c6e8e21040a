// The admin socket end to end: the real qv-server on loopback, steered by the
// real qv-admin over its socket, and seen by protocol clients of the test suite
// (several of them from other loopback addresses, as other hosts).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "server/process/server_harness.h"
#include "support/files.h"
#include "support/unix_client.h"

namespace {

using e2e::RunningServer;

uint32_t loopback(uint8_t last) {
    return 0x7F000000u | last;  // 127.0.0.last
}

// How the log names a change made through the admin socket by this user.
std::string bySocket() {
    return "[admin] socket uid " + std::to_string(::getuid()) + ": ";
}

ProcessResult admin(const RunningServer& server, std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", server.adminSocket()});
    return runProcess(QV_ADMIN_EXE, args, "", 30);
}

// The reason of the next Reject the client receives; "" when none comes.
std::string rejection(TestClient& client) {
    std::optional<Packet> packet = client.receiveType(net::PacketType::Reject);
    net::Reject reject;
    if (!packet || !packet->as(reject)) return "";
    return reject.reason;
}

// Says hello and waits for a welcome or a reject: "" when welcomed, else the reason.
std::string helloOutcome(TestClient& client, const std::string& name) {
    client.sendHello(name);
    for (auto deadline = e2e::after(kPatience); e2e::secondsUntil(deadline) > 0;) {
        std::optional<Packet> packet = client.receive(e2e::secondsUntil(deadline));
        if (!packet) break;
        net::Reject reject;
        if (packet->type == net::PacketType::Welcome) return "";
        if (packet->type == net::PacketType::Reject && packet->as(reject)) return reject.reason;
    }
    return "(no answer)";
}

std::optional<net::ServerInfo> serverInfo(uint16_t port) {
    TestClient asker(port);
    asker.sendQuery(7);
    std::optional<Packet> packet = asker.receiveType(net::PacketType::ServerInfo);
    net::ServerInfo info;
    if (!packet || !packet->as(info)) return std::nullopt;
    return info;
}

// Polls until holds() is true; false when it never is within the patience.
bool eventually(const std::function<bool()>& holds, double patience = kPatience) {
    for (auto deadline = e2e::after(patience); e2e::secondsUntil(deadline) > 0;) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool readsMessage(TestClient& client, const std::string& text) {
    return e2e::snapshotWhere(
               client, [&](const net::Snapshot& s) { return e2e::findMessage(s, text) != nullptr; })
        .has_value();
}

// The mode is masked to its permission bits, so 0600 means read and write for the owner and
// nothing for group or others. lstat and symlink_status look at the path itself, so a symlink left
// at that path would still count as present after stop.
TEST(AdminSocket, OnlyTheServersUserMayUseItAndItGoesAtStop) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    ASSERT_TRUE(server.process->waitForOutput("[server] admin socket qv-admin.sock\n"));
    struct stat info;
    ASSERT_EQ(::lstat(server.adminSocket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ProcessResult stopped = server.stop();
    EXPECT_EQ(stopped.status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(server.adminSocket())));
}

// SIGKILL gives the server no chance to clean up, so the socket file stays behind. The restart
// must still take that path over: status answering with the new server's port shows the new
// process, and not a leftover, is listening there.
TEST(AdminSocket, SocketOfAKilledServerIsReplacedButALiveOneIsNotTaken) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    server.stop(SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(server.adminSocket())))
        << "a killed server leaves its socket behind";
    ASSERT_TRUE(server.start({"--map", "arena"}));
    ProcessResult status = admin(server, {"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("port: " + std::to_string(server.port) + "\n"), std::string::npos);

    // A second server in the same folder stops before it takes the socket.
    ProcessResult second = runProcess(QV_SERVER_EXE,
                                      {"--port", std::to_string(e2e::freePort()), "--map", "arena",
                                       "--no-update", "--admin-socket", server.adminSocket()},
                                      "", 30);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Cannot start the server: " + server.adminSocket() +
                              " is in use by a running server\n");
    // Runs after the failed second start, to show that the refusal did not unlink or rebind the
    // first server's socket.
    EXPECT_EQ(admin(server, {"status"}).status, 0) << "the first server keeps its socket";
}

TEST(AdminSocket, ASecondServerInTheSameFolderStartsWithoutTheDefaultSocket) {
    RunningServer first;
    ASSERT_TRUE(first.start({"--map", "arena"}));
    BackgroundProcess second;
    uint16_t port = e2e::freePort();
    // The third argument runs the second server in the first server's working folder. With no
    // --admin-socket, it tries the same default qv-admin.sock there.
    ASSERT_TRUE(second.start(QV_SERVER_EXE,
                             {"--port", std::to_string(port), "--map", "arena", "--no-update"},
                             first.work.path().string()));
    // Unlike the explicit path above, a default socket in use is only a warning: the second server
    // keeps starting without any socket.
    EXPECT_TRUE(
        second.waitForOutput("[admin] qv-admin.sock is in use by another server: no admin "
                             "socket (give --admin-socket PATH)\n"))
        << second.output() << second.errors();
    // Waits for a later server line that begins with a quote, so the warning is known to be
    // followed by a normal start rather than an exit.
    EXPECT_TRUE(second.waitForOutput("[server] '")) << second.errors();
    EXPECT_TRUE(serverInfo(port)) << "the second server plays";
    // The second server must never announce the socket, since announcing it would mean it had
    // taken the first server's path.
    EXPECT_EQ(second.output().find("admin socket qv-admin.sock"), std::string::npos);
    ProcessResult stopped = second.stop();
    EXPECT_EQ(stopped.status, 0);
    ProcessResult status = admin(first, {"status"});
    EXPECT_EQ(status.status, 0) << "the first server keeps its socket: " << status.err;
    EXPECT_NE(status.out.find("port: " + std::to_string(first.port) + "\n"), std::string::npos);
}

TEST(AdminSocket, KickReachesTheKickedClientAndEveryoneElse) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    TestClient bob(server.port), ann(server.port);
    net::Welcome bobs;
    ASSERT_TRUE(e2e::join(bob, "Bob", bobs));
    ASSERT_TRUE(e2e::join(ann, "Ann"));

    std::string id = std::to_string(bobs.playerId);
    // The reason words after the id reach the server as separate arguments and come back joined by
    // single spaces, as "team killing".
    ProcessResult kicked = admin(server, {"kick", id, "team", "killing"});
    EXPECT_EQ(kicked.status, 0) << kicked.err;
    EXPECT_EQ(kicked.out, "kicked " + id + " \"Bob\"\n");
    EXPECT_EQ(rejection(bob), "team killing");
    EXPECT_TRUE(readsMessage(ann, "Bob was kicked: team killing"));
    // The log line names the acting uid through bySocket(), so the test holds only when the server
    // reports the peer uid of the connection.
    EXPECT_TRUE(server.process->waitForOutput(bySocket() + "kick " + id + " (team killing)\n"));

    TestClient carl(server.port);
    net::Welcome carls;
    ASSERT_TRUE(e2e::join(carl, "Carl", carls));
    // Carl joins after Bob's kick and gets Bob's old id. The kick therefore releases the slot at
    // once, rather than waiting for a timeout.
    EXPECT_EQ(carls.playerId, bobs.playerId) << "the kicked player's slot was freed at once";

    // Without a reason, the client reads the default one and the others a short line.
    ASSERT_EQ(admin(server, {"kick", std::to_string(carls.playerId)}).status, 0);
    EXPECT_EQ(rejection(carl), "kicked by the admin");
    EXPECT_TRUE(readsMessage(ann, "Carl was kicked"));
}

TEST(AdminSocket, BanKeepsAnAddressOutAcrossARestartUntilUnbanned) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    TestClient cheat(server.port, loopback(2)), other(server.port);
    net::Welcome cheats;
    ASSERT_TRUE(e2e::join(cheat, "Cheat", cheats));
    ASSERT_TRUE(e2e::join(other, "Other"));

    ProcessResult banned = admin(server, {"ban", std::to_string(cheats.playerId), "7d", "aimbot"});
    EXPECT_EQ(banned.status, 0) << banned.err;
    // rfind(prefix, 0) == 0 is a starts-with test. The remaining time and the end time that follow
    // "until" depend on the clock, so only the fixed parts are matched.
    EXPECT_EQ(banned.out.rfind("banned 127.0.0.2 7d 0h left (until ", 0), 0u) << banned.out;
    EXPECT_NE(banned.out.find("): aimbot\nkicked \"Cheat\"\n"), std::string::npos) << banned.out;
    EXPECT_EQ(rejection(cheat), "banned: aimbot");
    EXPECT_TRUE(readsMessage(other, "Cheat was banned: aimbot"));
    // The same socket says hello again after its reject, and is refused at hello time too, not
    // only kicked while it was in the game.
    EXPECT_EQ(helloOutcome(cheat, "Cheat again"), "banned: aimbot");

    // Its queries are dropped: the other client's answer, asked for later, comes first.
    cheat.drain();
    cheat.sendQuery(1);
    other.sendQuery(2);
    ASSERT_TRUE(other.receiveType(net::PacketType::ServerInfo));
    EXPECT_FALSE(cheat.receive(0)) << "a banned address got an answer";
    // The ban has been written to the bans file on disk. The test looks for the address at the
    // start of a line other than the first line of the file.
    EXPECT_NE(readFile(server.work / "bans.txt").find("\n127.0.0.2 "), std::string::npos);

    ASSERT_EQ(server.stop().status, 0);
    ASSERT_TRUE(server.start({"--map", "arena"}));
    // A clean stop and a fresh start with the same working folder: the count in the log and the
    // refused hello both show that the ban was read back from bans.txt.
    EXPECT_TRUE(server.process->waitForOutput("[server] 1 bans from bans.txt\n"));
    TestClient returning(server.port, loopback(2));
    EXPECT_EQ(helloOutcome(returning, "Cheat"), "banned: aimbot");
    ProcessResult list = admin(server, {"--json", "bans"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\"address\":\"127.0.0.2\""), std::string::npos) << list.out;

    EXPECT_EQ(admin(server, {"unban", "127.0.0.2"}).status, 0);
    EXPECT_EQ(helloOutcome(returning, "Cheat"), "");
    // A second unban of the same address is an error with exit status 1, rather than a silent
    // success.
    ProcessResult none = admin(server, {"unban", "127.0.0.2"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "error: no ban of 127.0.0.2\n");
}

TEST(AdminSocket, ExpiredBansEndAndBadLinesOfTheFileAreReportedAtStart) {
    RunningServer server;
    // Three lines: one whose end time has passed, one with an address that cannot be parsed, and
    // one permanent ban. Only the bad line is reported; the expired line is dropped without a
    // message, so one ban is counted.
    writeFile(server.work / "bans.txt",
              "127.0.0.3 2020-01-01T00:00:00Z long over\n"
              "not-an-address forever x\n"
              "127.0.0.4 forever still banned\n");
    ASSERT_TRUE(server.start({"--map", "arena"}));
    EXPECT_TRUE(server.process->waitForOutput(
        "[server] bans.txt line 2: bad address 'not-an-address'\n[server] 1 bans from bans.txt\n"));
    TestClient over(server.port, loopback(3)), still(server.port, loopback(4));
    EXPECT_EQ(helloOutcome(over, "Over"), "");
    EXPECT_EQ(helloOutcome(still, "Still"), "banned: still banned");

    // Long enough for the first hello to meet it on a busy machine, short enough to wait out.
    ASSERT_EQ(admin(server, {"ban", "127.0.0.5", "5s", "cool", "down"}).status, 0);
    TestClient brief(server.port, loopback(5));
    EXPECT_EQ(helloOutcome(brief, "Brief"), "banned: cool down");
    // The patience of 30 is well past the five seconds of the ban. Each attempt by helloOutcome
    // can itself wait up to kPatience, so retries are spaced by those waits as well as by the poll
    // interval.
    EXPECT_TRUE(eventually([&] { return helloOutcome(brief, "Brief") == ""; }, 30))
        << "a ban of five seconds never ended";
}

TEST(AdminSocket, PrefixBanCoversEveryAddressInIt) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    TestClient nine(server.port, loopback(9)), ten(server.port, loopback(10)),
        outside(server.port, loopback(16));
    ASSERT_TRUE(e2e::join(nine, "Nine"));
    ASSERT_TRUE(e2e::join(ten, "Ten"));
    ASSERT_TRUE(e2e::join(outside, "Outside"));

    ProcessResult banned = admin(server, {"ban", "127.0.0.13/29", "griefing"});
    EXPECT_EQ(banned.status, 0) << banned.err;
    EXPECT_EQ(banned.out.rfind("banned 127.0.0.8/29 forever: griefing\n", 0), 0u) << banned.out;
    EXPECT_EQ(rejection(nine), "banned: griefing");
    EXPECT_EQ(rejection(ten), "banned: griefing");
    // The client from outside the range must still be in the game to read the ban messages that
    // the other two get.
    EXPECT_TRUE(readsMessage(outside, "Ten was banned: griefing"));
    TestClient another(server.port, loopback(15));
    EXPECT_EQ(helloOutcome(another, "Fifteen"), "banned: griefing");
    EXPECT_EQ(admin(server, {"bans"}).out, "127.0.0.8/29 forever: griefing\n");
}

TEST(AdminSocket, FifthClientFromOneAddressIsRefused) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--max-per-address", "4"}));
    std::vector<std::unique_ptr<TestClient>> four;
    for (int i = 0; i < 4; ++i) {
        four.push_back(std::make_unique<TestClient>(server.port, loopback(20)));
        ASSERT_EQ(helloOutcome(*four.back(), "Same" + std::to_string(i)), "");
    }
    TestClient fifth(server.port, loopback(20));
    EXPECT_EQ(helloOutcome(fifth, "Fifth"), "too many players from your address");
    TestClient elsewhere(server.port, loopback(21));
    EXPECT_EQ(helloOutcome(elsewhere, "Elsewhere"), "");

    // One of the four leaves. The refused fifth client then retries on the same socket until the
    // freed place is granted, with eventually() absorbing the time the leave takes to be handled.
    four.back()->sendLeave();
    EXPECT_TRUE(eventually([&] { return helloOutcome(fifth, "Fifth") == ""; }))
        << "a place freed by a leave is open to the address again";
}

TEST(AdminSocket, NextWithAMapPlaysThatMapWithoutAVote) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    TestClient player(server.port);
    ASSERT_TRUE(e2e::join(player, "Player"));

    // An unknown map name is refused with exit status 1, and the error lists the maps the server
    // knows.
    ProcessResult unknown = admin(server, {"next", "nosuch"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "error: no map called nosuch (maps: spire, canyon, stacks, foundry, ascent, depot, "
              "arena)\n");

    ProcessResult ended = admin(server, {"next", "canyon"});
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "match ended; next map: canyon\n");
    std::optional<net::Snapshot> intermission =
        e2e::snapshotWhere(player, [](const net::Snapshot& s) { return s.intermission != 0; });
    ASSERT_TRUE(intermission);
    // An empty candidate list means no vote is offered during the intermission, because the admin
    // already chose the next map.
    EXPECT_TRUE(intermission->candidates.empty()) << "no vote when the admin chose the map";

    // A second "next" during the intermission ends it early instead of ending a match. The log
    // line and the map in the server info then confirm that canyon is played.
    ProcessResult now = admin(server, {"next"});
    EXPECT_EQ(now.out, "intermission ended\n");
    EXPECT_TRUE(server.process->waitForOutput("[server] next map: canyon (chosen by the admin)\n"));
    std::optional<net::ServerInfo> info = serverInfo(server.port);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->map, "canyon");
}

TEST(AdminSocket, BotsFollowTheAskedNumberAndComeBackWhenHumansLeave) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--bots", "31"}));
    // Each call opens a fresh query client. The result is -1 when no server info comes, so a
    // silent server fails the comparisons instead of matching a count.
    auto bots = [&] {
        std::optional<net::ServerInfo> info = serverInfo(server.port);
        return info ? int(info->bots) : -1;
    };
    EXPECT_EQ(bots(), 31);
    std::vector<std::unique_ptr<TestClient>> humans;
    for (int i = 0; i < 3; ++i) {
        humans.push_back(std::make_unique<TestClient>(server.port));
        ASSERT_TRUE(e2e::join(*humans.back(), "Human" + std::to_string(i)));
    }
    // The server starts with 31 bots, and three humans leave 29, so bots and humans together are
    // held at 32. The first human fits beside the 31 bots, and each later one displaces a bot.
    EXPECT_EQ(bots(), 29) << "on a full server each hello takes a bot's slot";
    for (auto& h : humans) h->sendLeave();
    EXPECT_TRUE(eventually([&] { return bots() == 31; })) << "the bots never came back";

    // After the humans leave, the number asked for changes as set. The reply and the server info
    // agree at once, with no eventually(), so the change is applied before the reply is sent.
    ProcessResult fewer = admin(server, {"bots", "5"});
    EXPECT_EQ(fewer.out, "5 bots asked for, 5 playing\n");
    EXPECT_EQ(bots(), 5);
    EXPECT_EQ(admin(server, {"bots", "12"}).status, 0);
    EXPECT_EQ(bots(), 12);
    EXPECT_EQ(admin(server, {"bots", "0"}).status, 0);
    EXPECT_EQ(bots(), 0);
    // 40 is refused with the range 0 to 31, the most bots that still leave a slot for one human.
    ProcessResult tooMany = admin(server, {"bots", "40"});
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_EQ(tooMany.err, "error: bots takes a number from 0 to 31\n");
    EXPECT_TRUE(server.process->waitForOutput(bySocket() + "bots 0\n"));
}

TEST(AdminSocket, BadLinesAreAnsweredWithAnErrorAndTheConnectionKept) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena"}));
    UnixClient client(server.adminSocket());
    // One write holds every bad case and a final status. The control bytes, a line of 5000 bytes
    // that passes the 4096 limit, an unknown word, a kick without an id, a kick of an id that is
    // not a player, and an empty line must each get exactly one error reply, in order.
    ASSERT_TRUE(client.send(std::string("\x01\x7f garbage\n") + std::string(5000, 'x') +
                            "\nfrobnicate now\nkick\nkick 99\n\nstatus\n"));
    EXPECT_EQ(client.reply(),
              "error: unknown command '?"
              "?' (help lists them)\n\n");
    EXPECT_EQ(client.reply(), "error: line longer than 4096 bytes\n\n");
    EXPECT_EQ(client.reply(), "error: unknown command 'frobnicate' (help lists them)\n\n");
    EXPECT_EQ(client.reply(), "error: usage: kick ID [REASON...]\n\n");
    EXPECT_EQ(client.reply(), "error: '99' is not a player id (players lists them)\n\n");
    EXPECT_EQ(client.reply(), "error: no command (help lists them)\n\n");
    std::optional<std::string> status = client.reply();
    ASSERT_TRUE(status);
    // Only the start of the status reply is checked: it shows "ok" for a command that succeeded,
    // and that the server kept the connection open after all the errors.
    EXPECT_EQ(status->rfind("ok\nname: QV server\n", 0), 0u) << *status;
}

TEST(AdminSocket, SlowConnectionThatNeverReadsDoesNotDelaySnapshots) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--bots", "31"}));
    TestClient player(server.port);
    ASSERT_TRUE(e2e::join(player, "Watcher"));

    std::atomic<bool> closed{false}, done{false};
    // The thread writes "players" every millisecond and never reads the replies. It stops when
    // offer fails, which the test takes as the server having closed the connection, or when the
    // main thread sets done.
    std::thread flood([&] {
        UnixClient slow(server.adminSocket());
        // "players" with 32 players answers about 2 KiB: the replies pile up unread.
        while (!done && !closed) {
            if (!slow.offer("players\n")) closed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Two seconds of the server's time, counted in the snapshots' own clock.
    std::optional<net::Snapshot> first = e2e::snapshotWhere(player, [](auto&) { return true; });
    ASSERT_TRUE(first);
    // The times are in server milliseconds. The unsigned difference last - start stays correct
    // even if the clock wraps between the two values.
    uint32_t start = first->time, last = start;
    int snapshots = 1;
    auto wallStart = e2e::Clock::now();
    // Each wait asks for a snapshot with a later time than the last one seen, so repeated or
    // reordered snapshots do not count twice.
    while (last - start < 2000) {
        std::optional<net::Snapshot> s =
            e2e::snapshotWhere(player, [&](const net::Snapshot& s) { return s.time > last; });
        ASSERT_TRUE(s) << "snapshots stopped";
        last = s->time;
        ++snapshots;
    }
    double wall = std::chrono::duration<double>(e2e::Clock::now() - wallStart).count();
    // At 30 snapshots a second, two seconds give about 60. The bound of 59 leaves room for the
    // first snapshot not falling exactly on a tick.
    EXPECT_GE(snapshots, 59) << "30 a second of server time";
    // The tick would stall, and its clock with it, if an admin connection held it.
    EXPECT_LT(wall, 8.0) << "two seconds of server time took " << wall << " s";
    EXPECT_TRUE(eventually([&] { return closed.load(); }))
        << "the connection that never reads was never closed";
    // done is set only after closed was seen or the wait ran out, so the thread ends in either
    // case before join.
    done = true;
    flood.join();
    EXPECT_EQ(admin(server, {"status"}).status, 0) << "other admins are still served";
}

TEST(AdminTool, ExitStatusTellsSuccessErrorAndUnreachableServer) {
    RunningServer server;
    ASSERT_TRUE(server.start({"--map", "arena", "--name", "Tool test"}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string outStart;
        std::string err;
    };
    // Each case gives arguments, exit status, expected start of stdout and exact stderr. With
    // --json, a failure is reported as JSON on stdout, and stderr stays empty.
    const Case cases[] = {
        {{"status"}, 0, "name: Tool test\n", ""},
        {{"--json", "status"}, 0, "{\"ok\":true,\"name\":\"Tool test\",", ""},
        {{"say", "hello", "all"}, 0, "", ""},
        {{"kick", "31"}, 1, "", "error: no player 31\n"},
        {{"--json", "kick", "31"}, 1, "{\"ok\":false,\"error\":\"no player 31\"}\n", ""},
        {{"frobnicate"}, 1, "", "error: unknown command 'frobnicate' (help lists them)\n"},
    };
    for (const Case& c : cases) {
        // Labels each case by its last argument, which is enough to tell these six cases apart.
        SCOPED_TRACE(c.args.back());
        ProcessResult result = admin(server, c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << result.out;
        EXPECT_EQ(result.err, c.err);
    }
    // The say case writes its text as an admin line, followed by the bySocket() record of the
    // command. That record includes the joined words.
    EXPECT_TRUE(server.process->waitForOutput("[server] [admin] hello all\n" + bySocket() +
                                              "say hello all\n"));

    std::string missing = (server.work / "nowhere" / "qv-admin.sock").string();
    // A socket path in a folder that does not exist gives exit status 2 and the system's error
    // text. A bad option also gives 2, which keeps these apart from 1, a command that failed.
    ProcessResult unreachable = runProcess(QV_ADMIN_EXE, {"--socket", missing, "status"});
    EXPECT_EQ(unreachable.status, 2);
    EXPECT_EQ(unreachable.err,
              "qv-admin: cannot connect to " + missing + ": No such file or directory\n");
    ProcessResult usage = runProcess(QV_ADMIN_EXE, {"--bogus"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("Unknown option --bogus\nqv-admin [--socket PATH]", 0), 0u);

    // Without a command: a console reading commands from standard input.
    ProcessResult console =
        runProcess("sh", {"-c", "printf 'status\\n\\nkick 31\\nbots 2\\n' | \"$0\" --socket \"$1\"",
                          QV_ADMIN_EXE, server.adminSocket()});
    // The console runs every line, even after the kick fails, and the exit status is 1 because one
    // command failed. The empty line adds nothing to stderr, which holds only the kick error.
    EXPECT_EQ(console.status, 1) << "one command failed";
    EXPECT_EQ(console.out.rfind("name: Tool test\n", 0), 0u) << console.out;
    EXPECT_NE(console.out.find("2 bots asked for, 2 playing\n"), std::string::npos) << console.out;
    EXPECT_EQ(console.err, "error: no player 31\n");
}

}  // namespace
