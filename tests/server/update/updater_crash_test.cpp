// Installations killed with SIGKILL at every step, then the start of the folder's server: the
// folder holds the whole old release or the whole new one, file for file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "release_fixture.h"
#include "server/update/program_folder.h"

namespace {

// A program that says the name in the version.txt beside it, and could always start.
std::string sayingProgram(const std::string& mark) {
    // The mark line only makes the old and new programs differ in content; both print the
    // version.txt that sits beside them.
    return "#!/bin/sh\n# " + mark + "\ncat \"$(dirname \"$0\")/version.txt\"\n";
}

// Every regular file below folder with its content, the updater's own files left out.
std::map<std::string, std::string> releaseFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        // rfind at position 0 is a prefix test. It skips every path starting with .update, such as
        // .update.lock, .update-seq or .update-previous/aside, as well as folders and other
        // non-regular entries, so only release files are compared.
        if (name.rfind(".update", 0) == 0 || !entry.is_regular_file()) continue;
        files[name] = readFile(entry.path());
    }
    return files;
}

class InstallCrash : public ReleaseTest {
  protected:
    InstallCrash() {
        writeFile(program / "qv-server", sayingProgram("old"), true);
        writeFile(program / "data/a.txt", "old a");
        writeFile(program / "b.txt", "b, in both releases");
        oldRelease = releaseFiles(program.path());

        const std::string newProgram = sayingProgram("new");
        serve("r2", "qv-server", newProgram);
        serve("r2", "data/a.txt", "new a");
        serve("r2", "b.txt", "b, in both releases");
        serve("r2", "c/d/new.txt", "a file in new folders");
        serve("r2", "version.txt", "r2\n");
        serve("r2", "manifest.txt",
              manifestLine(newProgram, "qv-server", true) + manifestLine("new a", "data/a.txt") +
                  manifestLine("b, in both releases", "b.txt") +
                  manifestLine("a file in new folders", "c/d/new.txt") +
                  manifestLine("r2\n", "version.txt"));
        // newRelease is what the folder must equal, file for file, after a confirmed installation.
        newRelease = {{"qv-server", newProgram},
                      {"data/a.txt", "new a"},
                      {"b.txt", "b, in both releases"},
                      {"c/d/new.txt", "a file in new folders"},
                      {"version.txt", "r2\n"}};
        checks.program = program / "qv-server";
        checks.startArguments = std::vector<std::string>{"--port", "1"};
    }

    // Runs the installation's phases in a child process that kills itself with SIGKILL once
    // `steps` of them (single moves counted as steps) are done.
    void installAndKillAfter(int steps) {
        // The phases run in a forked child so that its SIGKILL ends only the child; the parent
        // then finds the folder as the killed installation left it.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Updater updater(kNoChecks);
            updater.start(http.url(), program.path(), checks);
            Installation installation;
            installation.release = "r2";
            int done = 0;
            // done counts completed steps. With steps = 6, for example, the kill comes after lock,
            // fetch, check and journal (4), then the program's move (5) and data/a.txt's move (6).
            auto step = [&](bool ok) {
                // A failing step exits with status 3 instead, which the parent's check reports as
                // a test failure.
                if (!ok) _exit(3);
                if (++done == steps) ::kill(::getpid(), SIGKILL);
            };
            step(updater.lockFolder(installation));
            step(updater.fetch(installation));
            step(updater.checkStaged(installation));
            step(updater.journalMoves(installation));
            // Each journal line is moved and counted on its own, so a kill can fall between any
            // two moves.
            for (size_t n = 0; n < installation.journal.lines.size(); ++n) {
                std::string why;
                step(moveLine(installation.program, installation.staging, installation.journal, n,
                              why));
            }
            // Not counted as a step: a kill at the last move comes before this sync, and a kill at
            // the next step comes after the confirmation.
            syncMovedFolders(installation.program, installation.journal);
            step(updater.confirm(installation));
            _exit(4);  // never reached: every step count kills
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Only death by SIGKILL passes; an exit status means a step failed or the count went past
        // every step.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended with status " << WEXITSTATUS(status);
    }

    std::map<std::string, std::string> oldRelease;
    std::map<std::string, std::string> newRelease;
    UpdaterChecks checks;
};

// Kills at steps 1 to 3 leave no journal and the old release untouched. From 4 to 8 the journal
// makes the start undo the moves and ask for the program to run again. At 9 the new release is
// kept.
TEST_F(InstallCrash, AKillAtAnyStepLeavesTheWholeOldOrTheWholeNewReleaseAfterOneStart) {
    struct Case {
        int steps;
        const char* after;
        bool whole_new;
        std::string logged;  // what the start says
    };
    const Case cases[] = {
        {1, "the lock", false, ""},
        {2, "the downloads", false, ""},
        {3, "the check from the staging folder", false, ""},
        {4, "the journal", false, "r2: interrupted installation undone, back on r1\n"},
        {5, "the program moved", false, "r2: interrupted installation undone, back on r1\n"},
        {6, "data/a.txt moved", false, "r2: interrupted installation undone, back on r1\n"},
        {7, "a file in new folders moved", false,
         "r2: interrupted installation undone, back on r1\n"},
        {8, "version.txt moved", false, "r2: interrupted installation undone, back on r1\n"},
        {9, "the confirmation", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        // Rebuilds the old release for each case from the saved map, with qv-server written as a
        // program again.
        fs::remove_all(program.path());
        fs::create_directory(program.path());
        for (const auto& [name, content] : oldRelease) {
            writeFile(program / name, content, name == "qv-server");
        }
        installAndKillAfter(c.steps);
        // A fatal failure inside the helper returns only from the helper, so the test has to stop
        // here itself.
        if (HasFatalFailure()) return;
        clearLog();

        // runAgain is expected exactly for the cases that have a journal but no confirmation.
        EXPECT_EQ(settleAtStart(program.path(), "qv-server"),
                  c.steps >= 4 && !c.whole_new ? StartCheck::runAgain : StartCheck::carryOn)
            << "the program file may have gone back: the program there runs anew";
        EXPECT_EQ(releaseFiles(program.path()), c.whole_new ? newRelease : oldRelease);
        EXPECT_EQ(fs::status(program / "qv-server").permissions() & fs::perms(0111),
                  fs::perms(0111));
        EXPECT_EQ(logged(), c.logged.empty() ? std::string() : "[update] " + c.logged);
        EXPECT_FALSE(fs::exists(program / ".update"));
        if (c.whole_new) {
            EXPECT_TRUE(fs::exists(program / ".update-previous/aside")) << "kept for 60 s";
        } else {
            EXPECT_FALSE(fs::exists(program / "c")) << "folders the release made are gone too";
        }
    }
}

// After a kill at step 6 the folder mixes both releases. The next install first undoes that and
// logs it, then installs r2 in full; 4 of 5 changed because b.txt is the same in both releases.
TEST_F(InstallCrash, TheNextInstallationUndoesAKilledOneBeforeItStarts) {
    installAndKillAfter(6);  // the program and data/a.txt moved
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(programFile("data/a.txt"), "new a");
    follow(kNoChecks, "", checks);
    clearLog();
    ASSERT_TRUE(updater->install("r2"));
    EXPECT_EQ(logged(),
              "[update] installing r2\n[update] r2: interrupted installation undone, back on r1\n"
              "[update] r2 installed (4 of 5 files changed)\n");
    EXPECT_EQ(releaseFiles(program.path()), newRelease);
}

// A folder now stands at data/a.txt, so the start cannot restore that file. It logs why, keeps the
// copy in .update/aside, and version.txt, which moves last, still says r1. Once the folder is
// gone, the next start finishes the undo.
TEST_F(InstallCrash, AFileThatCannotBePutBackKeepsItsCopyAsideUntilTheNextStart) {
    installAndKillAfter(6);  // the program and data/a.txt moved
    ASSERT_FALSE(HasFatalFailure());
    // A folder took data/a.txt's place: its old file cannot go back.
    fs::remove(program / "data/a.txt");
    writeFile(program / "data/a.txt/in the way", "");
    clearLog();
    settleAtStart(program.path(), "qv-server");
    EXPECT_NE(logged().find("[update] r2: could not restore data/a.txt: Is a directory\n"),
              std::string::npos)
        << logged();
    EXPECT_TRUE(fs::exists(program / ".update/aside")) << "the copy stays aside";
    EXPECT_EQ(programFile("version.txt"), "r1\n") << "the folder still names the old release";

    fs::remove_all(program / "data/a.txt");
    clearLog();
    settleAtStart(program.path(), "qv-server");
    EXPECT_EQ(logged(), "[update] r2: interrupted installation undone, back on r1\n");
    EXPECT_EQ(releaseFiles(program.path()), oldRelease);
}

}  // namespace
