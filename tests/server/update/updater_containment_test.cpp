// Installations stay inside the program folder: paths that would leave it are refused
// before anything is fetched, links are never followed, FIFOs and devices never block, and
// a release whose program does not run is taken back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "release_fixture.h"

namespace {

class UpdaterContainment : public ReleaseTest {};

// Every case lists good.txt, the refused path and version.txt in one manifest. The refusal must
// therefore come from checking all lines before good.txt is fetched, and the log must print the
// path in a printable form.
TEST_F(UpdaterContainment, PathsThatWouldLeaveTheFolderRefuseTheRelease) {
    // A folder outside the program folder. It must still be empty at the end, showing that nothing
    // was written through the link to it.
    TempFolder elsewhere;
    writeFile(program / "plain.txt", "a file, not a folder");
    // These two links make "link/x" and "zero" lead out of the folder, and plain.txt makes
    // "plain.txt/x" name a child of a file.
    fs::create_directory_symlink(elsewhere.path(), program / "link");
    fs::create_symlink("/dev/zero", program / "zero");
    struct Case {
        std::string name;
        std::string path;
        std::string shown;
    };
    // shown is how the log prints a path: a NUL or other control byte becomes \xNN. The NUL case
    // is built with an explicit length of 13 because a plain literal would stop at the NUL and
    // leave only version.txt; the log shows it as version.txt\x00x.
    const Case cases[] = {
        {"through a link to a folder", "link/x", "link/x"},
        {"a link to a device", "zero", "zero"},
        {"through a file", "plain.txt/x", "plain.txt/x"},
        {"empty component", "maps//x", "maps//x"},
        {"NUL byte", std::string("version.txt\0x", 13), "version.txt\\x00x"},
        {"control byte", "a\x1b[2Jb", "a\\x1b[2Jb"},
        {"trailing slash", "maps/", "maps/"},
    };
    // good.txt is served but must never be requested, so its request count proves that the refusal
    // comes before any download.
    serve("r2", "good.txt", "good");
    // The updater is made once and tries r2 in every case; only the served manifest changes
    // between cases.
    follow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve("r2", "manifest.txt",
              manifestLine("good", "good.txt") + manifestLine("evil", c.path) +
                  manifestLine("r2\n", "version.txt"));
        // Clears the log so the expected text is exactly this case's two lines.
        clearLog();
        EXPECT_FALSE(updater->install("r2"));
        EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 not installed: unsafe path " +
                                c.shown + "\n");
        EXPECT_EQ(http.requests("/r2/good.txt"), 0u) << "refused before any download";
        // version.txt reading r1 shows the folder still names the old release after each refusal.
        EXPECT_EQ(programFile("version.txt"), "r1\n");
    }
    // After all cases, nothing has reached the outside folder, both links are still links rather
    // than replaced files, and no staging folder or lock is left.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::is_symlink(program / "link"));
    EXPECT_TRUE(fs::is_symlink(program / "zero"));
    EXPECT_FALSE(fs::exists(program / ".update"));
    EXPECT_FALSE(fs::exists(program / ".update.lock"));
}

// Top-level names the updater reads for itself, and any first component starting with .update, are
// refused. The same names below a subfolder, or with a suffix, install as ordinary files.
TEST_F(UpdaterContainment, AReleaseCannotShipTheFilesThatSayHowItIsChecked) {
    struct Case {
        std::string path;
        bool refused;
    };
    const Case cases[] = {
        {"update.txt", true},        {"bans.txt", true},
        {"qv-admin.sock", true},     {"admin.token", true},
        {".update-seq", true},       {".update-previous/qv-server", true},
        {".update/journal", true},   {".update.lock", true},
        {".updates/x", true},        {".update-refused", true},
        {"maps/update.txt", false},  {"docs/admin.token", false},
        {"maps/.update-seq", false}, {"update.txt.bak", false},
    };
    // update.txt is given content so that the check after each case shows the release never
    // replaced it, whether the case was refused or installed.
    writeFile(program / "update.txt", "https://releases.example/qv RWQkey\n");
    follow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Resets version.txt and the release folder, since an installing case leaves version.txt
        // at r2 and leaves its served files behind.
        writeFile(program / "version.txt", "r1\n");
        fs::remove_all(releases / "r2");
        serve("r2", c.path, "from the release");
        serve("r2", "version.txt", "r2\n");
        serve("r2", "manifest.txt",
              manifestLine("from the release", c.path) + manifestLine("r2\n", "version.txt"));
        clearLog();
        // install returns true exactly for the cases that are not refused.
        EXPECT_EQ(updater->install("r2"), !c.refused);
        if (c.refused) {
            EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 not installed: unsafe path " +
                                    c.path + "\n");
            EXPECT_EQ(programFile("version.txt"), "r1\n");
        } else {
            EXPECT_EQ(programFile(c.path), "from the release");
        }
        EXPECT_EQ(programFile("update.txt"), "https://releases.example/qv RWQkey\n");
    }
}

// The log's count of 1 of 2 covers only the manifest's two lines: qv-server is unchanged and
// notes.txt is new. Yet version.txt still ends at r2 although no line lists it.
TEST_F(UpdaterContainment, AReleaseWithoutVersionTxtIsCheckedWithItsOwnName) {
    // The program does not change, and the manifest omits version.txt: the check reads the
    // name the updater stages beside the program, not the old one.
    const std::string sayName = "#!/bin/sh\ncat \"$(dirname \"$0\")/version.txt\"\n";
    writeFile(program / "qv-server", sayName, true);
    serve("r2", "qv-server", sayName);
    serve("r2", "notes.txt", "notes");
    serve("r2", "manifest.txt",
          manifestLine(sayName, "qv-server", true) + manifestLine("notes", "notes.txt"));
    // Setting program makes the install run that file and compare what it prints with the release
    // name; the "another name" case below shows a mismatch being refused.
    UpdaterChecks checks;
    checks.program = program / "qv-server";
    follow(kNoChecks, "", checks);
    clearLog();
    ASSERT_TRUE(updater->install("r2")) << logged();
    EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 installed (1 of 2 files changed)\n");
    EXPECT_EQ(programFile("version.txt"), "r2\n");
    EXPECT_EQ(programFile("qv-server"), sayName);
}

// data.bin is a FIFO and the staging folder .update is a link to an outside folder. The install
// must replace data.bin without reading it, and must stage without writing through the link.
TEST_F(UpdaterContainment, AFifoIsNeverReadAndALinkedStagingFolderIsNotFollowed) {
    TempFolder elsewhere;
    writeFile(elsewhere / "kept.txt", "kept");
    // Opening a FIFO for reading blocks until a writer appears, so an install that finishes shows
    // data.bin was never opened for reading.
    ASSERT_EQ(mkfifo((program / "data.bin").c_str(), 0644), 0);
    // A staging folder left as a link by whoever could write into the program folder.
    fs::create_directory_symlink(elsewhere.path(), program / ".update");
    serve("r2", "data.bin", "data");
    serve("r2", "version.txt", "r2\n");
    serve("r2", "manifest.txt",
          manifestLine("data", "data.bin") + manifestLine("r2\n", "version.txt"));
    follow();
    clearLog();
    ASSERT_TRUE(updater->install("r2")) << logged();
    EXPECT_EQ(programFile("data.bin"), "data");
    // The FIFO has been replaced by a regular file holding the release's content.
    EXPECT_TRUE(fs::is_regular_file(program / "data.bin"));
    EXPECT_EQ(listing(elsewhere.path()), std::set<std::string>{"kept.txt"});
    // Only two names remain, so the .update link itself is gone rather than merely left unused.
    EXPECT_EQ(listing(program.path()), (std::set<std::string>{"version.txt", "data.bin"}));
}

// Leftovers are removed: a half-staged file, a lock nobody holds, the name copy of a dead process
// and an aged .version.md. The copy named by a live process stays.
TEST_F(UpdaterContainment, LeftoversOfAKilledInstallationAreCleanedAtTheNextOne) {
    writeFile(program / ".update/files/half.bin", "half");
    writeFile(program / ".update.lock", "flock\n");  // its holder was killed: nobody holds it
    // The name copies of a check whose process is gone, and of an earlier release's server.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    writeFile(program / (".version-" + std::to_string(gone) + "-1.md"), "r2");
    writeFile(program / ".version.md", "r2");
    // Sets its time 20 minutes back; the final listing shows that a .version.md this old is
    // removed.
    fs::last_write_time(program / ".version.md",
                        fs::file_time_type::clock::now() - std::chrono::minutes(20));
    // Named by this test's own pid, which is alive during the install, so this copy must be kept.
    writeFile(program / (".version-" + std::to_string(getpid()) + "-7.md"), "a live check's");
    serve("r2", "version.txt", "r2\n");
    serve("r2", "manifest.txt", manifestLine("r2\n", "version.txt"));
    follow();
    clearLog();
    ASSERT_TRUE(updater->install("r2"));
    // The count is 1 of 1 because only version.txt is in the manifest; the leftovers are not
    // counted as files.
    EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 installed (1 of 1 files changed)\n");
    EXPECT_EQ(
        listing(program.path()),
        (std::set<std::string>{"version.txt", ".version-" + std::to_string(getpid()) + "-7.md"}));
}

// The new qv-server is run once it is in place. When it cannot start, exits non-zero, prints
// another name or gives no answer in 5 s, every replaced file goes back and the file the release
// added is removed.
TEST_F(UpdaterContainment, AReleaseWhoseProgramDoesNotRunIsTakenBack) {
    const std::string oldProgram = "#!/bin/sh\ncat \"$(dirname \"$0\")/version.txt\"\n";
    struct Case {
        std::string name;
        std::string program;
        std::string why;  // empty: the release installs
    };
    // why is the text the log puts in parentheses. An empty why marks the one case that installs,
    // whose program differs from the old one only by a comment line.
    const Case cases[] = {
        {"not a program",
         "\x7f"
         "ELF but nothing more",
         "cannot be started: Exec format error"},
        {"fails", "#!/bin/sh\nexit 3\n", "exit status 3"},
        {"another name", "#!/bin/sh\necho r9\n", "it says it is 'r9'"},
        {"hangs", "#!/bin/sh\nexec sleep 30\n", "no answer in 5 s"},
        {"runs", "#!/bin/sh\n# new\ncat \"$(dirname \"$0\")/version.txt\"\n", ""},
    };
    UpdaterChecks checks;
    checks.program = program / "qv-server";
    follow(kNoChecks, "", checks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same old folder: the old program, the old notes, r1, and no
        // new.txt.
        writeFile(program / "qv-server", oldProgram, true);
        writeFile(program / "notes.txt", "old notes");
        writeFile(program / "version.txt", "r1\n");
        fs::remove(program / "new.txt");
        fs::remove_all(releases / "r2");
        serve("r2", "qv-server", c.program);
        serve("r2", "notes.txt", "new notes");
        serve("r2", "new.txt", "a new file");
        serve("r2", "version.txt", "r2\n");
        serve("r2", "manifest.txt",
              manifestLine("r2\n", "version.txt") + manifestLine(c.program, "qv-server", true) +
                  manifestLine("new notes", "notes.txt") + manifestLine("a new file", "new.txt"));
        clearLog();
        bool installed = updater->install("r2");
        EXPECT_EQ(installed, c.why.empty());
        if (c.why.empty()) {
            EXPECT_EQ(logged(),
                      "[update] installing r2\n[update] r2 installed (4 of 4 files changed)\n");
            EXPECT_EQ(programFile("qv-server"), c.program);
            EXPECT_EQ(programFile("version.txt"), "r2\n");
            continue;
        }
        EXPECT_EQ(logged(),
                  "[update] installing r2\n[update] r2 not installed: the new program "
                  "does not run (" +
                      c.why + ")\n");
        EXPECT_EQ(programFile("qv-server"), oldProgram) << "the old program is back";
        EXPECT_EQ(programFile("notes.txt"), "old notes");
        EXPECT_EQ(programFile("version.txt"), "r1\n");
        EXPECT_FALSE(fs::exists(program / "new.txt")) << "a file the release added is gone";
        // The restored program keeps all three execute bits, so it can be started again.
        EXPECT_EQ(fs::status(program / "qv-server").permissions() & fs::perms(0111),
                  fs::perms(0111));
        // Nothing else is left: no new.txt, and no staging or lock file.
        EXPECT_EQ(listing(program.path()),
                  (std::set<std::string>{"version.txt", "qv-server", "notes.txt"}));
    }
}

}  // namespace
