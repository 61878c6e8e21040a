// The real qv-server and its updater against what goes wrong around a release: an older
// signed release published again, a server killed in the middle of an installation, a new
// program that does not stay up, and a second server sharing the folder during another's check.

#include <gtest/gtest.h>
#include <signal.h>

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

ProcessResult publish(const std::vector<std::string>& args) {
    return runProcess(QV_SOURCE_DIR "/tools/publish-release", args);
}

// The trusted comment of a published release's signature.
std::string trustedComment(const fs::path& releases, const std::string& release) {
    std::string text = readFile(releases / release / "manifest.txt.minisig");
    size_t at = text.find("\ntrusted comment: ");
    return at == std::string::npos ? "" : text.substr(at + 18, text.find('\n', at + 1) - at - 18);
}

// Shell commands that say "checking" in the folder signals and wait until "go" is there.
std::string waitForSignal(const TempFolder& signals) {
    return "touch '" + (signals / "checking").string() + "'; while [ ! -e '" +
           (signals / "go").string() + "' ]; do sleep 0.05; done; ";
}

// Starts the program folder's server with extra arguments after the usual ones.
bool startServer(BackgroundProcess& server, const ProgramFolder& program,
                 const std::vector<std::string>& extra, const std::string& workDir = "") {
    std::vector<std::string> args = serverArgs(program, e2e::freePort());
    args.insert(args.end(), extra.begin(), extra.end());
    return server.start(program.exe().string(), args, workDir);
}

TEST(CheckStart, ReadsWhatAStartReadsAndBindsNothing) {
    // The port is held by someone else: a check binds nothing, so it passes all the same.
    UdpSocket holder;
    ASSERT_TRUE(holder.open(0, nullptr));
    const std::string port = std::to_string(holder.localPort());
    TempFolder maps;
    TempFolder work;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {{}, 0, ""},
        {{"--map", "no-such-map"}, 1, "Cannot start the server: "},
        {{"--mode", "tag"}, 1, "Cannot start the server: unknown game mode 'tag'"},
        {{"--http", "127.0.0.1:1"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--port",  port,
                                      "--maps",  maps.path().string(),
                                      "--props", QV_SOURCE_DIR "/assets/props"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--check-start");
        SCOPED_TRACE(args[6]);
        ProcessResult result = runProcess(QV_SERVER_EXE, args, work.path().string());
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, "") << "nothing is started, nothing is logged";
        if (!c.error.empty()) {
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        }
        EXPECT_TRUE(fs::is_empty(work.path())) << "no admin socket, bans or token written";
    }
}

TEST(UpdateRecovery, ASignedFleetRefusesAnOlderReleaseAndInstallsANewerOne) {
    TempFolder shipped;
    writeFile(shipped / "qv-server", shippedProgram("exit 0\n"), true);
    TempFolder releases;
    MinisignKey key;
    struct Step {
        std::string name;
        std::string seq;  // given with --seq; empty: the next one
        int status;
        std::string comment;
    };
    const Step steps[] = {
        {"release-2", "", 0, "release release-2 seq 0"},
        {"release-3", "", 0, "release release-3 seq 1"},
        {"release-5", "5", 0, "release release-5 seq 5"},
        {"release-4", "4", 1, ""},
        {"release-6", "", 0, "release release-6 seq 6"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<std::string> args{"--sign", key.secretFile().string()};
        if (!step.seq.empty()) args.insert(args.end(), {"--seq", step.seq});
        args.insert(args.end(), {shipped.path().string(), releases.path().string(), step.name});
        ProcessResult published = publish(args);
        EXPECT_EQ(published.status, step.status) << published.err;
        if (step.status == 0) {
            EXPECT_EQ(trustedComment(releases.path(), step.name), step.comment);
        }
    }
    EXPECT_NE(
        publish({"--seq", "9", shipped.path().string(), releases.path().string(), "r9"}).status, 0)
        << "only a signed release carries a sequence";

    HttpServer http(releases.path());
    ProgramFolder program;
    writeFile(program.folder / "version.txt", "release-3\n");
    writeFile(program.folder / ".update-seq", "1\n");
    writeFile(program.folder / "update.txt", http.url() + " " + key.publicKey + "\n");
    // Whoever can write version.md names an older signed release.
    writeFile(releases / "version.md", "release-2\n");
    BackgroundProcess server;
    ASSERT_TRUE(startServer(server, program, {}));
    ASSERT_TRUE(
        server.waitForOutput("[update] release-2 not installed: older than release-3\n", 60))
        << server.output();
    ProcessResult stopped = server.stop(SIGTERM);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(readFile(program.folder / "version.txt"), "release-3\n");
    EXPECT_EQ(http.requests("/release-2/qv-server"), 0u) << "refused before any file";

    writeFile(releases / "version.md", "release-6\n");
    BackgroundProcess again;
    ASSERT_TRUE(startServer(again, program, {}));
    ProcessResult result = again.wait(120);
    ASSERT_FALSE(result.timedOut) << result.out;
    EXPECT_NE(result.out.find("[update] release-6 installed (2 of 2 files changed)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(readFile(program.folder / "version.txt"), "release-6\n");
    EXPECT_EQ(readFile(program.folder / ".update-seq"), "6\n");
}

TEST(UpdateRecovery, AServerKilledDuringTheNewProgramsCheckStartsOnTheWholeOldRelease) {
    TempFolder signals;
    // The new program's check waits for the test: the installation is in its window.
    const std::string waitForGo = waitForSignal(signals);
    TempFolder shipped;
    writeFile(shipped / "qv-server",
              "#!/bin/sh\nif [ \"$1\" = --version ]; then " + waitForGo +
                  "cat \"$(dirname \"$0\")/version.txt\"; exit 0; fi\nexit 0\n",
              true);
    writeFile(shipped / "maps/new.map", "not read\n");
    TempFolder releases;
    ASSERT_EQ(publish({shipped.path().string(), releases.path().string(), "release-2"}).status, 0);
    HttpServer http(releases.path());
    ProgramFolder program;
    const std::set<std::string> oldFiles = listing(program.folder.path());
    const std::string oldProgram = readFile(program.exe());

    BackgroundProcess server;
    ASSERT_TRUE(startServer(server, program, {"--update-url", http.url()}));
    ASSERT_TRUE(eventually([&] { return fs::exists(signals / "checking"); }, 60))
        << server.output();
    ::kill(server.pid(), SIGKILL);
    server.wait();

    // The next start, as systemd makes it: the old program, the old files, nothing left over.
    BackgroundProcess restarted;
    ASSERT_TRUE(startServer(restarted, program, {"--no-update"}));
    ASSERT_TRUE(restarted.waitForOutput("[server] '", 20)) << restarted.errors();
    EXPECT_EQ(readFile(program.folder / "version.txt"), "release-1\n");
    EXPECT_EQ(readFile(program.exe()), oldProgram);
    ProcessResult stopped = restarted.stop(SIGTERM);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(listing(program.folder.path()), oldFiles) << stopped.out;
    writeFile(signals / "go", "");
}

TEST(UpdateRecovery, ANewProgramThatExitsAtStartIsUndoneByTheNextStart) {
    // The new release is the real program (with a mark of its own): it passes --version and
    // --check-start, then cannot start, because its admin token became unreadable meanwhile.
    TempFolder shipped;
    fs::copy_file(QV_SERVER_EXE, shipped / "qv-server");
    {
        std::ofstream mark(shipped / "qv-server", std::ios::app | std::ios::binary);
        mark << "\nrelease-2\n";
    }
    fs::permissions(shipped / "qv-server", fs::perms(0755));
    writeFile(shipped / "notes.txt", "what is new\n");
    TempFolder releases;
    ASSERT_EQ(publish({shipped.path().string(), releases.path().string(), "release-2"}).status, 0);
    HttpServer http(releases.path());
    ProgramFolder program;
    const std::string oldProgram = readFile(program.exe());
    TempFolder work;
    const std::vector<std::string> extra{"--update-url", http.url(), "--http", "127.0.0.1:0"};

    BackgroundProcess server;
    ASSERT_TRUE(startServer(server, program, extra, work.path().string()));
    ASSERT_TRUE(server.waitForOutput("[update] running release-1", 20)) << server.errors();
    fs::remove(work / "admin.token");
    fs::create_directory(work / "admin.token");
    ProcessResult failed = server.wait(120);
    ASSERT_FALSE(failed.timedOut) << failed.out;
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("[update] restarting "), std::string::npos) << failed.out;
    EXPECT_NE(failed.err.find("Cannot start the server: admin.token: not a regular file"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(readFile(program.folder / "version.txt"), "release-2\n");

    // One restart: the previous release is back first thing, and runs.
    fs::remove(work / "admin.token");
    BackgroundProcess restarted;
    ASSERT_TRUE(startServer(restarted, program, extra, work.path().string()));
    ASSERT_TRUE(restarted.waitForOutput("[server] '", 30))
        << restarted.output() << restarted.errors();
    EXPECT_EQ(restarted.output().rfind("[update] release-2 failed to start: back on release-1\n"
                                       "[update] restarting " +
                                           fs::canonical(program.exe()).string() + "\n",
                                       0),
              0u)
        << restarted.output();
    EXPECT_EQ(readFile(program.folder / "version.txt"), "release-1\n");
    EXPECT_EQ(readFile(program.exe()), oldProgram);
    EXPECT_FALSE(fs::exists(program.folder / "notes.txt"));
    // Still published: not installed again.
    ASSERT_TRUE(eventually([&] { return http.requests("/version.md") >= 2; }, 30));
    ProcessResult stopped = restarted.stop(SIGTERM);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.out.find("installing release-2"), std::string::npos) << stopped.out;
}

TEST(UpdateRecovery, ASecondServerDoesNotRestartIntoAReleaseWhoseCheckHasNotPassed) {
    TempFolder signals;
    const std::string waitForGo = waitForSignal(signals) + "exit 0";
    TempFolder shipped;
    writeFile(shipped / "qv-server", shippedProgram("exit 0\n", waitForGo), true);
    TempFolder releases;
    ASSERT_EQ(publish({shipped.path().string(), releases.path().string(), "release-2"}).status, 0);
    HttpServer http(releases.path());
    ProgramFolder program;
    // The second server runs a copy of its own in the same folder.
    fs::copy_file(program.exe(), program.folder / "qv-server-b");

    // The first server installs: its files are in place, its start check waits.
    BackgroundProcess first;
    ASSERT_TRUE(startServer(first, program, {"--update-url", http.url()}));
    ASSERT_TRUE(eventually([&] { return fs::exists(signals / "checking"); }, 60)) << first.output();
    EXPECT_EQ(readFile(program.folder / "version.txt"), "release-2\n");

    // A second server of the folder (its own port and admin socket) checks meanwhile.
    std::vector<std::string> args = serverArgs(program, e2e::freePort());
    args.back() = (program.folder / "second.sock").string();
    args.insert(args.end(), {"--update-url", http.url()});
    BackgroundProcess second;
    ASSERT_TRUE(second.start((program.folder / "qv-server-b").string(), args));
    size_t checks = http.requests("/version.md");
    ASSERT_TRUE(eventually([&] { return http.requests("/version.md") > checks; }, 30));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its check ends
    EXPECT_EQ(second.output().find("is installed"), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find("restarting"), std::string::npos) << second.output();

    writeFile(signals / "go", "");
    ProcessResult firstResult = first.wait(60);
    EXPECT_NE(firstResult.out.find("[update] release-2 installed"), std::string::npos)
        << firstResult.out;
    ProcessResult secondResult = second.stop(SIGTERM);
    EXPECT_EQ(secondResult.status, 0) << secondResult.out;
}

}  // namespace
