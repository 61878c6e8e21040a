// The release an installation replaced stays in .update-previous until the new program has
// run 60 s; a start that finds the new release's last process gone before then puts the
// previous release back, and that release is not installed again.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "release_fixture.h"
#include "server/update/program_folder.h"

namespace {

// The old program prints the version.txt beside it, so running it shows which release is in place.
const std::string kOldProgram = "#!/bin/sh\n# old\ncat \"$(dirname \"$0\")/version.txt\"\n";

// A program that says the name beside it and could start unless its start check fails.
std::string newProgram(const std::string& checkStart) {
    // The loop leaves the final argument in $last. The given shell text runs only when that
    // argument is --check-start, and an exit in that text ends the check before cat runs.
    return "#!/bin/sh\nfor a; do last=$a; done\nif [ \"$last\" = --check-start ]; then " +
           checkStart + "; fi\ncat \"$(dirname \"$0\")/version.txt\"\n";
}

// A process id that no process has now.
pid_t deadProcess() {
    // The child exits at once and is reaped by waitpid, so its id belongs to no running process
    // when it is returned.
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

class PreviousRelease : public ReleaseTest {
  protected:
    // Release r1 gets an executable program and notes here, and version.txt from the fixture. The
    // start check runs that program with --port 27777 as the server's arguments.
    PreviousRelease() {
        writeFile(program / "qv-server", kOldProgram, true);
        writeFile(program / "notes.txt", "old notes");
        checks.program = program / "qv-server";
        checks.startArguments = std::vector<std::string>{"--port", "27777"};
    }

    // Only qv-server is marked executable. added.txt exists only in the new release, which lets
    // expectOldRelease tell a full rollback from a partial one.
    void publish(const std::string& release, const std::string& program) {
        serve(release, "qv-server", program);
        serve(release, "notes.txt", "notes of " + release);
        serve(release, "added.txt", "added by " + release);
        serve(release, "version.txt", release + "\n");
        serve(release, "manifest.txt",
              manifestLine(program, "qv-server", true) +
                  manifestLine("notes of " + release, "notes.txt") +
                  manifestLine("added by " + release, "added.txt") +
                  manifestLine(release + "\n", "version.txt"));
    }

    // This is r1 as it was: the old script and notes, version r1, and no file that only the newer
    // release brought.
    void expectOldRelease() {
        EXPECT_EQ(programFile("qv-server"), kOldProgram);
        EXPECT_EQ(programFile("notes.txt"), "old notes");
        EXPECT_EQ(programFile("version.txt"), "r1\n");
        EXPECT_FALSE(fs::exists(program / "added.txt"));
    }

    UpdaterChecks checks;
};

// The start check exits with status 1 and text on stderr. install therefore returns false, logs
// the status, and leaves neither the .update staging folder nor .update-previous behind.
TEST_F(PreviousRelease, ANewProgramThatCannotStartIsPutBackAtOnce) {
    publish("r2", newProgram("echo 'Cannot start the server: no map' >&2; exit 1"));
    follow(kNoChecks, "", checks);
    clearLog();
    EXPECT_FALSE(updater->install("r2"));
    EXPECT_EQ(logged(),
              "[update] installing r2\n[update] r2 not installed: the new program cannot "
              "start (exit status 1)\n");
    expectOldRelease();
    EXPECT_FALSE(fs::exists(program / ".update"));
    EXPECT_FALSE(fs::exists(program / ".update-previous"));
}

// The status is again 1, but the program prints a usage line. The expected log shows install
// accepting the release and leaving the decision to the first 60 s, with .update-previous kept.
TEST_F(PreviousRelease, AnOldProgramThatKnowsNoCheckStartIsLeftToItsFirstMinute) {
    // Old files published again under a new name: the program answers with its usage.
    publish("r2",
            newProgram("echo 'Unknown option --check-start' >&2; echo 'qv-server [--port N]'; "
                       "exit 1"));
    follow(kNoChecks, "", checks);
    clearLog();
    EXPECT_TRUE(updater->install("r2"));
    EXPECT_EQ(logged(),
              "[update] installing r2\n[update] r2: the new program knows no "
              "--check-start: its first 60 s decide\n[update] r2 installed (4 of 4 "
              "files changed)\n");
    EXPECT_TRUE(fs::exists(program / ".update-previous"));
}

// checked.txt records the arguments the start check received: the server's own, followed by
// --check-start.
TEST_F(PreviousRelease, TheNewProgramIsCheckedWithTheServersArgumentsAndCheckStart) {
    publish("r2", newProgram("echo \"$@\" > \"$(dirname \"$0\")/checked.txt\"; exit 0"));
    follow(kNoChecks, "", checks);
    ASSERT_TRUE(updater->install("r2")) << logged();
    EXPECT_EQ(programFile("checked.txt"), "--port 27777 --check-start\n");
    EXPECT_TRUE(fs::exists(program / ".update-previous")) << "kept until the new one has run 60 s";
}

// The updater is dropped after installing, so nothing else logs or touches the folder while
// settleAtStart is called by hand.
TEST_F(PreviousRelease, AStartAfterTheNewReleaseFailedPutsThePreviousBackAndRefusesIt) {
    publish("r2", newProgram("exit 0"));
    follow(kNoChecks, "", checks);
    ASSERT_TRUE(updater->install("r2"));
    updater.reset();
    struct Case {
        std::string name;
        std::string started;  // who .update-previous says runs the new release
        bool back;
    };
    // With "0" or this process's id, r2 stays and started is rewritten to this pid. With a dead
    // pid, the new release's process ended within its minute, so r1 comes back.
    const Case cases[] = {
        {"not started yet (the old server was stopped before its restart)", "0", false},
        {"this process: the restart into it", std::to_string(getpid()), false},
        {"a process that ended before 60 s", std::to_string(deadProcess()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(program / ".update-previous/started", c.started);
        clearLog();
        // The cases share one folder and run in order. The rollback case comes last because it
        // removes .update-previous.
        StartCheck check = settleAtStart(program.path(), "qv-server");
        if (!c.back) {
            EXPECT_EQ(check, StartCheck::carryOn);
            EXPECT_EQ(logged(), "");
            EXPECT_EQ(programFile("version.txt"), "r2\n");
            EXPECT_EQ(readFile(program / ".update-previous/started"), std::to_string(getpid()))
                << "this start is the one that must last";
            continue;
        }
        EXPECT_EQ(check, StartCheck::runAgain) << "the old program runs instead";
        EXPECT_EQ(logged(), "[update] r2 failed to start: back on r1\n");
        expectOldRelease();
        EXPECT_FALSE(fs::exists(program / ".update-previous"));
    }

    // Published still, or again: not installed again until a newer release is published.
    publishName("r2");
    follow(kEagerChecks, "", checks);
    // Four more checks of version.md pass while r2 is still the published name. r2's manifest was
    // still fetched only once, by the first installation.
    size_t target = http.requests("/version.md") + 4;
    ASSERT_TRUE(eventually([&] { return http.requests("/version.md") >= target; }));
    EXPECT_EQ(http.requests("/r2/manifest.txt"), 1u) << "only the first installation";
    // A newer name is installed again: once the eager updater reports ready, version.txt reads r3.
    publish("r3", newProgram("exit 0"));
    publishName("r3");
    ASSERT_TRUE(eventually([&] { return updater->ready.load(); }));
    EXPECT_EQ(programFile("version.txt"), "r3\n");
}

// noteStopped writes "0" into started, so the next start counts as not yet started and keeps r2.
TEST_F(PreviousRelease, ACleanStopGivesTheNextStartItsOwnMinuteAndAProvedOneLetsGo) {
    publish("r2", newProgram("exit 0"));
    follow(kNoChecks, "", checks);
    ASSERT_TRUE(updater->install("r2"));
    updater.reset();
    writeFile(program / ".update-previous/started", std::to_string(getpid()));

    noteStopped(program.path());
    EXPECT_EQ(readFile(program / ".update-previous/started"), "0");
    EXPECT_EQ(settleAtStart(program.path(), "qv-server"), StartCheck::carryOn);
    EXPECT_EQ(programFile("version.txt"), "r2\n");

    // Another server of the folder installs right now: the previous release waits.
    int holder = ::open((program / ".update.lock").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(forgetPrevious(program.path()));
    fs::remove(program / ".update.lock");  // as its holder does when it is done
    ::close(holder);
    EXPECT_TRUE(forgetPrevious(program.path()));
    EXPECT_FALSE(fs::exists(program / ".update-previous"));
    EXPECT_EQ(programFile("version.txt"), "r2\n");
}

}  // namespace
