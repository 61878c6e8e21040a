// Installing releases from a real HTTP server with the real curl.

#include <gtest/gtest.h>

#include "release_fixture.h"

namespace {

class UpdaterInstall : public ReleaseTest {};

// A comment line and a blank line; putting them at the head of manifests shows that the reader
// skips both.
const std::string kHeader = "# digest size mode path\n\n";

// r2 changes bin/tool, adds a map whose name contains a space, and lists same.txt with the content
// already on disk. The count of 3 of 4 covers version.txt, bin/tool and the map.
TEST_F(UpdaterInstall, InstallsChangedFilesAndSkipsUnchangedOnes) {
    writeFile(program / "bin/tool", "old tool");
    writeFile(program / "same.txt", "unchanged");
    // An uncommon mode; finding it unchanged afterwards shows that same.txt was not rewritten.
    fs::permissions(program / "same.txt", fs::perms(0600));

    const std::string tool = "#!/bin/sh\necho new tool\n";
    serve("r2", "bin/tool", tool);
    serve("r2", "maps/big room.map", "a map with a space in its name");
    serve("r2", "same.txt", "unchanged");
    serve("r2", "version.txt", "r2\n");
    serve("r2", "manifest.txt",
          kHeader + manifestLine("r2\n", "version.txt") + manifestLine(tool, "bin/tool", true) +
              manifestLine("a map with a space in its name", "maps/big room.map") +
              manifestLine("unchanged", "same.txt"));

    follow();
    ASSERT_TRUE(updater->install("r2"));

    EXPECT_EQ(programFile("version.txt"), "r2\n");
    EXPECT_EQ(programFile("bin/tool"), tool);
    EXPECT_EQ(fs::status(program / "bin/tool").permissions() & fs::perms(0111), fs::perms(0111));
    EXPECT_EQ(programFile("maps/big room.map"), "a map with a space in its name");
    EXPECT_EQ(fs::status(program / "same.txt").permissions() & fs::perms(0777), fs::perms(0600))
        << "an unchanged file is left alone";
    EXPECT_EQ(listing(program.path()),
              (std::set<std::string>{"version.txt", "bin", "bin/tool", "maps", "maps/big room.map",
                                     "same.txt"}))
        << "no staging folder, lock or copy is left";

    // The space is sent as %20 in the request address.
    EXPECT_EQ(http.requests("/r2/maps/big%20room.map"), 1u);
    EXPECT_EQ(http.requests("/r2/bin/tool"), 1u) << "a plain name keeps its address";
    // same.txt is never requested: a local file that already matches is not downloaded.
    EXPECT_EQ(http.requests("/r2/same.txt"), 0u);
    EXPECT_EQ(logged(),
              "[update] running r1, following " + http.url() +
                  "\n[update] releases are not signed: give --update-key to install "
                  "signed ones only\n[update] installing r2\n[update] r2 installed (3 of 4 files "
                  "changed)\n");
    EXPECT_FALSE(updater->ready) << "only the background check raises ready";
}

// Every file, version.txt included, already matches, so only the manifest is fetched and the log
// says 0 of 5. Changing version.txt alone then gives 1 of 5.
TEST_F(UpdaterInstall, CountsOnlyTheFilesThatChanged) {
    std::string manifest;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "file" + std::to_string(i);
        serve("r2", name, name);
        writeFile(program / name, name);
        manifest += manifestLine(name, name);
    }
    serve("r2", "version.txt", "r2\n");
    serve("r2", "manifest.txt", manifest + manifestLine("r2\n", "version.txt"));
    writeFile(program / "version.txt", "r2\n");

    follow();
    clearLog();
    ASSERT_TRUE(updater->install("r2"));
    EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 installed (0 of 5 files changed)\n");
    EXPECT_EQ(http.allRequests(), 1u) << "the manifest alone";

    writeFile(program / "version.txt", "r1\n");
    clearLog();
    ASSERT_TRUE(updater->install("r2"));
    EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 installed (1 of 5 files changed)\n");
    EXPECT_EQ(programFile("version.txt"), "r2\n");
}

TEST_F(UpdaterInstall, EveryFailureLogsOneLineAndLeavesTheOldReleaseInPlace) {
    // 64 zeros form a digest of valid shape, so in the lines that use it only the path is at
    // fault.
    const std::string zeros(64, '0');
    const std::string good = manifestLine("good", "good.txt");
    struct Case {
        std::string name;
        std::string manifest;  // empty: no manifest at all
        std::string message;
        bool downloadsFiles;  // a bad line stops everything before any download
    };
    // The log escapes a backslash as \x5c and raw control bytes, such as the carriage return in
    // a\rb, as \xNN. The empty-manifest case has only the header, a commented-out line and spaces,
    // so no entry remains.
    const Case cases[] = {
        {"digest mismatch", manifestLine("the real content", "good.txt"),
         "good.txt does not match its hash", true},
        {"parent folder", good + zeros + " 1 - ../escape.txt\n",
         "bad manifest line: " + zeros + " 1 - ../escape.txt", false},
        {"parent folder inside", good + zeros + " 1 - maps/../../escape.txt\n",
         "bad manifest line: " + zeros + " 1 - maps/../../escape.txt", false},
        {"absolute path", good + zeros + " 1 x /etc/escape\n",
         "bad manifest line: " + zeros + " 1 x /etc/escape", false},
        {"backslash", good + zeros + " 1 - maps\\escape.txt\n",
         "bad manifest line: " + zeros + " 1 - maps\\x5cescape.txt", false},
        {"raw bytes, escaped in the log", good + "0\x1b[2J 1 - a\rb\n",
         "bad manifest line: 0\\x1b[2J 1 - a\\x0db", false},
        {"dot component", good + zeros + " 1 - ./good.txt\n",
         "bad manifest line: " + zeros + " 1 - ./good.txt", false},
        {"short digest", good + "abc 1 - other.txt\n", "bad manifest line: abc 1 - other.txt",
         false},
        {"no path", good + zeros + " 1 x   \n", "bad manifest line: " + zeros + " 1 x   ", false},
        {"empty manifest", kHeader + "# " + good + "  \n", "empty manifest", false},
        {"missing file", manifestLine("not served", "missing.txt"), "cannot download missing.txt",
         true},
        {"no manifest", "",
         "no manifest at " + http.url() + "/r2/manifest.txt (is curl installed?)", false},
    };
    follow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the release for each case; manifest.txt is served only when the case has one.
        fs::remove_all(releases / "r2");
        serve("r2", "good.txt", "good");
        if (!c.manifest.empty()) serve("r2", "manifest.txt", c.manifest);
        clearLog();
        // Request counts add up across all cases, so each case compares against the count taken
        // just before it.
        size_t fileRequestsBefore = http.requests("/r2/good.txt");

        EXPECT_FALSE(updater->install("r2"));

        EXPECT_EQ(logged(),
                  "[update] installing r2\n[update] r2 not installed: " + c.message + "\n");
        // After every failure the folder holds version.txt alone, with no staging folder or lock
        // left.
        EXPECT_EQ(listing(program.path()), std::set<std::string>{"version.txt"});
        EXPECT_EQ(programFile("version.txt"), "r1\n");
        if (!c.downloadsFiles) {
            EXPECT_EQ(http.requests("/r2/good.txt"), fileRequestsBefore);
        }
    }
}

// Locally data is a folder, but in r2 it is a file, so its move fails. a.txt, moved earlier, is
// taken out again, and version.txt is still r1 because it moves last.
TEST_F(UpdaterInstall, FailedReplacementPutsTheOldReleaseBack) {
    writeFile(program / "data/keep.txt", "a folder where the release has a file");
    serve("r2", "version.txt", "r2\n");
    serve("r2", "a.txt", "new a");
    serve("r2", "data", "a file");
    serve("r2", "manifest.txt",
          manifestLine("r2\n", "version.txt") + manifestLine("new a", "a.txt") +
              manifestLine("a file", "data"));

    follow();
    clearLog();
    EXPECT_FALSE(updater->install("r2"));

    // rfind at position 0 tests that the log starts with this text; the system's error message
    // follows it.
    EXPECT_EQ(logged().rfind("[update] installing r2\n[update] r2 not installed: cannot replace "
                             "data: ",
                             0),
              0u)
        << logged();
    EXPECT_EQ(programFile("version.txt"), "r1\n")
        << "version.txt moves last, even when listed first";
    EXPECT_FALSE(fs::exists(program / "a.txt")) << "files moved before the failure are undone";
    EXPECT_EQ(programFile("data/keep.txt"), "a folder where the release has a file");
    EXPECT_FALSE(fs::exists(program / ".update"));
    EXPECT_FALSE(fs::exists(program / ".update.lock"));
}

// A lock 10 minutes old counts as held: install returns true, logs the wait and fetches nothing.
// At 16 minutes the lock counts as stale, is removed, and the install goes ahead.
TEST_F(UpdaterInstall, FreshLockBlocksTheInstallationAndAStaleOneIsRemoved) {
    serve("r2", "version.txt", "r2\n");
    serve("r2", "manifest.txt", manifestLine("r2\n", "version.txt"));
    const fs::path lock = program / ".update.lock";
    writeFile(lock, "");
    follow();
    clearLog();

    fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    EXPECT_TRUE(updater->install("r2")) << "a held lock is no failure";
    EXPECT_EQ(logged(), "[update] waiting for the lock held by another process\n");
    clearLog();
    EXPECT_TRUE(updater->install("r2"));
    EXPECT_EQ(logged(), "") << "said once a minute, not at every check";
    EXPECT_EQ(http.allRequests(), 0u);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(programFile("version.txt"), "r1\n");

    fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(16));
    EXPECT_TRUE(updater->install("r2"));
    EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 installed (1 of 1 files changed)\n");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(programFile("version.txt"), "r2\n");
}

TEST_F(UpdaterInstall, LockThatCannotBeCreatedIsAFailureNotASilentSuccess) {
    // The updater follows a folder that does not exist, so the lock file cannot be created.
    // install must fail with the system's error and make no request.
    const fs::path missing = program / "no-such-folder";
    updater.emplace(kNoChecks);
    updater->start(http.url(), missing);
    clearLog();
    EXPECT_FALSE(updater->install("r2"));
    EXPECT_EQ(logged(), "[update] r2 not installed: cannot create " +
                            (missing / ".update.lock").string() + ": No such file or directory\n");
    EXPECT_EQ(http.allRequests(), 0u);
}

}  // namespace
