// The real qv-server, copied into a program folder of its own, following a release
// address served by a real HTTP server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "server/process/server_harness.h"
#include "server/process/update_harness.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/minisign_key.h"

namespace fs = std::filesystem;

namespace {

using e2e::ProgramFolder;
using e2e::serverArgs;
using e2e::shippedProgram;
using e2e::startFollowing;

TEST(SelfUpdate, InstallsThePublishedReleaseAndRestartsIntoItWithTheSameArguments) {
    // The new release's program records how it was started.
    TempFolder shipped;
    writeFile(shipped / "qv-server",
              shippedProgram("{ printf '%s\\n' \"$0\"; printf '%s\\n' \"$@\"; } > "
                             "\"$(dirname \"$0\")/arguments.txt\"\n"),
              true);
    writeFile(shipped / "notes/read me.txt", "what is new\n");
    TempFolder releases;
    MinisignKey key;
    ProcessResult published =
        runProcess(QV_SOURCE_DIR "/tools/publish-release",
                   {"--sign", key.secretFile().string(), shipped.path().string(),
                    releases.path().string(), "release-2"});
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_EQ(published.out,
              "published release-2: 3 files in " + (releases / "release-2").string() + "\n");
    ASSERT_TRUE(fs::exists(releases / "release-2/manifest.txt.minisig"));

    HttpServer http(releases.path());
    ProgramFolder program;
    // The publisher's key is the second word of update.txt.
    writeFile(program.folder / "update.txt", http.url() + "/ " + key.publicKey + "\n");

    uint16_t port = e2e::freePort();
    std::vector<std::string> args = serverArgs(program, port);
    BackgroundProcess server;
    ASSERT_TRUE(server.start(program.exe().string(), args));
    // Nobody plays: once installed, the release takes over at once. The first check
    // comes 5 s after the start.
    ProcessResult result = server.wait(120);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.err;

    const fs::path exe = fs::canonical(program.exe());
    std::string expectedArguments = exe.string() + "\n";
    for (const std::string& arg : args) expectedArguments += arg + "\n";
    EXPECT_EQ(readFile(program.folder / "arguments.txt"), expectedArguments);

    const std::string startLine =
        "[server] 'update test' on port " + std::to_string(port) + ", mode ffa, map ";
    ASSERT_EQ(result.out.rfind(startLine, 0), 0u) << result.out;
    EXPECT_EQ(result.out.substr(result.out.find('\n') + 1),
              "[server] admin socket " + (program.folder / "qv-admin.sock").string() +
                  "\n[update] running release-1, following " + http.url() +
                  "\n"
                  "[update] installing release-2\n"
                  "[update] release-2 installed (3 of 3 files changed)\n"
                  "[update] release-2 is installed: restarting when the match is over\n"
                  "[server] stopped\n"
                  "[update] restarting " +
                  exe.string() + "\n");
    EXPECT_EQ(readFile(program.folder / "version.txt"), "release-2\n");
    EXPECT_EQ(readFile(program.folder / "notes/read me.txt"), "what is new\n");
    EXPECT_EQ(http.requests("/release-2/notes/read%20me.txt"), 1u);
}

// The state letter and parent of a process, as /proc/PID/stat gives them; false
// when there is no such process.
bool processStat(const fs::path& procEntry, char& state, pid_t& parent) {
    std::ifstream stat(procEntry / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    return bool(fields >> state >> parent);
}

// A child of parent, as the system lists it; -1 when there is none yet.
pid_t childOf(pid_t parent) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        char state = 0;
        pid_t parentPid = 0;
        if (processStat(entry.path(), state, parentPid) && parentPid == parent) {
            return pid_t(std::stol(entry.path().filename().string()));
        }
    }
    return -1;
}

TEST(SelfUpdate, DownloadThatOutlivesAKilledServerDoesNotHoldItsPort) {
    // The published name never arrives: its download stays in progress.
    TempFolder releases;
    ASSERT_EQ(mkfifo((releases / "version.md").c_str(), 0600), 0);
    HttpServer http(releases.path());
    ProgramFolder program;
    uint16_t port = e2e::freePort();
    std::vector<std::string> args = serverArgs(program, port);
    args.insert(args.end(), {"--update-url", http.url()});
    BackgroundProcess server;
    ASSERT_TRUE(server.start(program.exe().string(), args));
    ASSERT_TRUE(server.waitForOutput("[update] running "));
    pid_t download = -1;
    for (auto deadline = e2e::after(30); download < 0 && e2e::secondsUntil(deadline) > 0;) {
        download = childOf(server.pid());
        if (download < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(download, 0) << "the first check never started curl";

    kill(server.pid(), SIGKILL);  // as the out-of-memory killer would
    // curl dies with the server: nothing writes into the program folder once it is gone.
    bool gone = eventually([&] {
        char state = 0;
        pid_t parent = 0;
        return !processStat("/proc/" + std::to_string(download), state, parent) || state == 'Z';
    });
    EXPECT_TRUE(gone) << "curl outlived the server";
    UdpSocket again;
    std::string error;
    EXPECT_TRUE(eventually([&] { return again.open(port, &error); })) << error;
    if (!gone) kill(download, SIGKILL);
    int writer = ::open((releases / "version.md").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);  // lets the HTTP server's request end
    server.wait();
}

TEST(SelfUpdate, ASignalDuringAStalledDownloadStopsTheServerAtOnce) {
    // The published name never arrives: its download stalls.
    TempFolder releases;
    writeFile(releases / "version.md", "release-2\n");
    writeFile(releases / "version.md.how", "stall");
    HttpServer http(releases.path());
    ProgramFolder program;
    BackgroundProcess server;
    ASSERT_TRUE(startFollowing(server, program, http.url()));
    // The first check comes 5 s after the start.
    ASSERT_TRUE(eventually([&] { return http.requests("/version.md") == 1; }));

    auto before = std::chrono::steady_clock::now();
    ProcessResult result = server.stop(SIGTERM);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    std::cerr << "SIGTERM during a stalled download: stopped in " << took * 1000 << " ms\n";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("[server] stopped\n"), std::string::npos) << result.out;
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(listing(program.folder.path()), (std::set<std::string>{"qv-server", "version.txt"}));
}

TEST(SelfUpdate, ARestartThatFailsEndsTheProcessWithStatusOne) {
    // The program passes its checks, then is gone before the restart.
    TempFolder shipped;
    writeFile(shipped / "qv-server", shippedProgram("", "rm -f \"$0\"; exit 0"), true);
    TempFolder releases;
    ProcessResult published =
        runProcess(QV_SOURCE_DIR "/tools/publish-release",
                   {shipped.path().string(), releases.path().string(), "release-2"});
    ASSERT_EQ(published.status, 0) << published.err;
    HttpServer http(releases.path());
    ProgramFolder program;
    BackgroundProcess server;
    ASSERT_TRUE(startFollowing(server, program, http.url()));
    ProcessResult result = server.wait(120);
    ASSERT_FALSE(result.timedOut) << result.out;
    EXPECT_EQ(result.status, 1) << "a supervisor starts it again";
    EXPECT_NE(result.out.find("[update] cannot restart: No such file or directory\n"),
              std::string::npos)
        << result.out;
}

TEST(PublishRelease, RefusesPathsThatAServerWouldReadOtherwise) {
    // A manifest path runs from the first non-blank after the mode, so a path that
    // starts with a blank would be fetched without it, and could never install; servers refuse
    // control bytes. The path is named, control bytes escaped.
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {" notes.txt", " notes.txt"},           {"\tnotes.txt", "$'\\tnotes.txt'"},
        {"notes\r.txt", "$'notes\\r.txt'"},     {"docs/\x01notes.txt", "$'docs/\\001notes.txt'"},
        {"docs\\notes.txt", "docs\\notes.txt"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        TempFolder shipped;
        TempFolder releases;
        writeFile(shipped / "qv-server", "#!/bin/sh\n", true);
        writeFile(shipped / name, "notes\n");
        ProcessResult published =
            runProcess(QV_SOURCE_DIR "/tools/publish-release",
                       {shipped.path().string(), releases.path().string(), "release-2"});
        EXPECT_EQ(published.status, 1) << published.out;
        EXPECT_NE(published.err.find(shown), std::string::npos) << published.err;
        EXPECT_FALSE(fs::exists(releases / "version.md")) << "nothing was published";
    }
}

TEST(SelfUpdate, NoUpdateLeavesTheAddressOfUpdateTxtUnfollowed) {
    TempFolder releases;
    HttpServer http(releases.path());
    for (bool updates : {true, false}) {
        SCOPED_TRACE(updates ? "updates on" : "--no-update");
        ProgramFolder program;
        fs::remove(program.folder / "version.txt");
        writeFile(program.folder / "update.txt", http.url() + "\n");
        e2e::RunningServer server;
        server.port = e2e::freePort();
        std::vector<std::string> args = serverArgs(program, server.port);
        if (!updates) args.push_back("--no-update");
        server.process.emplace();
        ASSERT_TRUE(server.process->start(program.exe().string(), args));
        ASSERT_TRUE(server.process->waitForOutput("[server] '"));
        // The updater starts before the tick loop, which answers queries.
        ASSERT_TRUE(server.waitUntilServing());
        ProcessResult result = server.stop();
        EXPECT_EQ(result.status, 0);
        std::string updateLines;
        if (updates) {
            updateLines = "[update] running an unnamed build, following " + http.url() +
                          "\n[update] releases are not signed: give --update-key to install "
                          "signed ones only\n";
        }
        EXPECT_EQ(result.out.substr(result.out.find('\n') + 1),
                  "[server] admin socket " + (program.folder / "qv-admin.sock").string() + "\n" +
                      updateLines + "[server] stopped\n");
    }
}

}  // namespace
