// The background thread: reading the published name, choosing what to install, raising
// ready, and stopping.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "release_fixture.h"

namespace {

class UpdaterWatch : public ReleaseTest {
  protected:
    // Waits until version.md was fetched count more times: the check before the last of
    // them has then finished.
    bool moreChecks(size_t count) {
        // The target is taken from the current count, so with 5 fetches so far and count 3 the
        // wait ends at 8.
        size_t target = http.requests("/version.md") + count;
        return eventually([&] { return http.requests("/version.md") >= target; });
    }

    // Holds the lock as another server's installation does; closing it is that server's death.
    int holdLock() {
        // The lock file sits in the program folder and is created if it is not there yet.
        int fd = ::open((program / ".update.lock").c_str(), O_CREAT | O_RDWR, 0644);
        // flock locks belong to the open file, so the updater's own open of the same path in this
        // process is still shut out until fd is closed.
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_EQ(::write(fd, "flock\n", 6), 6);
        return fd;
    }

    // Serves both files and a manifest that lists each with its expected content, and publishes
    // the name last so the release is complete once it is visible.
    void publishRelease(const std::string& release) {
        serve(release, "version.txt", release + "\n");
        serve(release, "notes.txt", "notes of " + release);
        serve(release, "manifest.txt",
              manifestLine("notes of " + release, "notes.txt") +
                  manifestLine(release + "\n", "version.txt"));
        publishName(release);
    }
};

TEST_F(UpdaterWatch, EmptyAddressStartsNothing) {
    // With an empty address start logs nothing, and ready stays false.
    Updater idle;
    idle.start("", program.path());
    EXPECT_EQ(logged(), "");
    EXPECT_FALSE(idle.ready);
}

TEST_F(UpdaterWatch, StoppingDoesNotWaitForTheNextCheck) {
    // With kNoChecks the next check is far off, so a quick reset shows that stopping does not wait
    // for it.
    follow(kNoChecks);
    auto before = std::chrono::steady_clock::now();
    updater.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
    // No request at all means no check ran before the stop.
    EXPECT_EQ(http.allRequests(), 0u);
}

TEST_F(UpdaterWatch, InstallsTheReleaseOnceItIsPublishedAndRaisesReady) {
    // A stray .version.md stands for another server's copy of the published name; the test expects
    // it to be left as it is.
    writeFile(program / ".version.md", "foreign");  // another server's copy in progress
    // The address is given with trailing slashes, which the log must not show.
    follow(kEagerChecks, "///");
    ASSERT_TRUE(moreChecks(3)) << "nothing published yet: the checks go on";
    EXPECT_FALSE(updater->ready);

    publishRelease("r2");
    ASSERT_TRUE(eventually([&] { return updater->ready.load(); }));
    ASSERT_TRUE(moreChecks(3));
    std::string log = stopAndLog();

    // rfind from position 0 checks that the log begins with the running release and the bare
    // address.
    EXPECT_EQ(log.rfind("[update] running r1, following " + http.url() + "\n", 0), 0u)
        << "trailing slashes are dropped: " << log;
    // After ready, three more checks see r2 as installed and fetch only version.md, so the
    // manifest was fetched once.
    EXPECT_EQ(http.requests("/r2/manifest.txt"), 1u) << "an installed release is not fetched again";
    // "2 of 2 files changed": both notes.txt and version.txt differ from the r1 contents.
    EXPECT_NE(log.find("[update] installing r2\n[update] r2 installed (2 of 2 files changed)\n"
                       "[update] r2 is installed: restarting when the match is over\n"),
              std::string::npos)
        << log;
    // A second search that starts after the first match must find nothing, though three checks ran
    // after the install.
    EXPECT_EQ(log.find("is installed", log.find("is installed") + 1), std::string::npos)
        << "announced once";
    EXPECT_EQ(programFile("notes.txt"), "notes of r2");
    // Exactly these three names: neither the lock file nor any work folder nor a copy of the
    // published name remains.
    EXPECT_EQ(listing(program.path()),
              (std::set<std::string>{"version.txt", "notes.txt", ".version.md"}))
        << "no copy of the published name is left behind";
    EXPECT_EQ(programFile(".version.md"), "foreign") << "another server's copy is not touched";
}

TEST_F(UpdaterWatch, PublishedNameEqualToTheInstalledOneFetchesNothingElse) {
    // The published name equals the installed r1, so four checks fetch nothing but version.md.
    publishRelease("r1");
    follow(kEagerChecks);
    ASSERT_TRUE(moreChecks(4));
    stopAndLog();
    EXPECT_EQ(http.allRequests(), http.requests("/version.md"));
}

TEST_F(UpdaterWatch, UnacceptablePublishedNamesAreIgnored) {
    // Each name breaks a rule; the 65-character one is one over the longest name that is accepted.
    const std::string names[] = {"",  "maps/r2", std::string(65, 'r'), "..",
                                 ".", "r2!",     "r\xc3\xa9",          "r2\\x"};
    follow(kEagerChecks);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        publishName(name);
        // Two more checks after publishing ensure at least one check has read the new name in
        // full.
        ASSERT_TRUE(moreChecks(2));
        EXPECT_EQ(http.allRequests(), http.requests("/version.md")) << "no release was fetched";
    }
    // The longest acceptable name is tried.
    const std::string longest(64, 'r');
    publishName(longest);
    // The 64-character name passes, so its manifest is requested once; nothing is served for it,
    // so ready stays false.
    ASSERT_TRUE(eventually([&] { return http.requests("/" + longest + "/manifest.txt") == 1; }));
    EXPECT_FALSE(updater->ready);
}

TEST_F(UpdaterWatch, OnlyTheFirstWordOfALongVersionMdIsRead) {
    serve("r2", "version.txt", "r2\n");
    serve("r2", "manifest.txt", manifestLine("r2\n", "version.txt"));
    // Notes after the name, far beyond 64 KiB: the name is all that counts.
    writeFile(releases / "version.md", "\n  r2\n" + std::string(300 * 1024, 'n') + "\n");
    follow(kEagerChecks);
    ASSERT_TRUE(eventually([&] { return updater->ready.load(); }));
    stopAndLog();
    EXPECT_EQ(programFile("version.txt"), "r2\n");

    // A name that starts beyond 64 KiB is not read at all.
    writeFile(program / "version.txt", "r1\n");
    // 64 KiB of spaces come before the name, so within what is read there is no word and nothing
    // is chosen.
    writeFile(releases / "version.md", std::string(64 * 1024, ' ') + "r2\n");
    follow(kEagerChecks);
    ASSERT_TRUE(moreChecks(3));
    stopAndLog();
    EXPECT_EQ(programFile("version.txt"), "r1\n");
    // The single fetch of r2's manifest is the one from the first half.
    EXPECT_EQ(http.requests("/r2/manifest.txt"), 1u);
}

TEST_F(UpdaterWatch, AServerWaitsWhileAnotherInstallsIntoTheFolder) {
    publishRelease("r2");
    // Another server holds the lock: it has moved version.txt but its checks have not passed.
    int holder = holdLock();
    follow(kEagerChecks);
    // Written after the updater starts, this plays the other server having already moved
    // version.txt to the published release.
    writeFile(program / "version.txt", "r2\n");
    ASSERT_TRUE(moreChecks(4));
    // Even though version.txt already names the published r2, ready waits until the lock is let
    // go.
    EXPECT_FALSE(updater->ready) << "not before the other server's checks have passed";
    // The lock file is removed before the descriptor is closed, which is how the other server's
    // successful finish looks.
    fs::remove(program / ".update.lock");
    ::close(holder);
    ASSERT_TRUE(eventually([&] { return updater->ready.load(); }, 5)) << stopAndLog();
    std::string log = stopAndLog();
    // The updater recognises r2 as installed and installs nothing itself.
    EXPECT_EQ(log.find("installing"), std::string::npos) << log;
    const std::string waiting = "[update] waiting for the lock held by another process\n";
    ASSERT_NE(log.find(waiting), std::string::npos) << log;
    // Many checks pass during the wait, yet the waiting line appears only once.
    EXPECT_EQ(log.find(waiting, log.find(waiting) + 1), std::string::npos) << "once a minute";
}

TEST_F(UpdaterWatch, AnInstallationCutShortIsUndoneNotRestartedInto) {
    // A killed server's installation: version.txt moved, its checks never passed.
    int holder = holdLock();
    follow(kEagerChecks);
    writeFile(program / "notes.txt", "old notes");
    // A journal for release r2 over previous r1, naming both files and ending in end, as an
    // installation leaves it partway through.
    writeFile(program / ".update/journal",
              "release r2\nprevious r1\nfile 1 notes.txt\nfile 1 version.txt\nend\n");
    fs::create_directories(program / ".update/aside");
    fs::create_directories(program / ".update/files");
    // Hard links keep the old contents under .update/aside while the names in the folder are
    // replaced with r2 contents.
    fs::create_hard_link(program / "notes.txt", program / ".update/aside/0");
    fs::create_hard_link(program / "version.txt", program / ".update/aside/1");
    // A leftover file in .update/files, as a half-done download would leave it.
    writeFile(program / ".update/files/x", "");
    fs::remove(program / "notes.txt");
    fs::remove(program / "version.txt");
    writeFile(program / "notes.txt", "new notes");
    writeFile(program / "version.txt", "r2\n");
    publishName("r2");
    serve("r2", "manifest.txt", "");
    ::close(holder);  // killed: the file stays, nobody holds it
    ASSERT_TRUE(moreChecks(3));
    // ready stays false although r2 is published with a manifest: the interrupted r2 is undone
    // rather than treated as installed.
    EXPECT_FALSE(updater->ready);
    std::string log = stopAndLog();
    EXPECT_NE(log.find("[update] r2: interrupted installation undone, back on r1\n"),
              std::string::npos)
        << log;
    // Both files are back to what the aside links held.
    EXPECT_EQ(programFile("version.txt"), "r1\n");
    EXPECT_EQ(programFile("notes.txt"), "old notes");
}

TEST_F(UpdaterWatch, FailedReleaseIsNotTriedAgainUntilAnotherHasFailed) {
    follow(kEagerChecks);
    // A verdict on the release: a file that does not match its digest.
    for (const std::string release : {"r2", "r3"}) {
        serve(release, "notes.txt", "NOTES");
        serve(release, "manifest.txt", manifestLine("notes", "notes.txt"));
    }
    publishName("r2");
    ASSERT_TRUE(eventually([&] { return http.requests("/r2/manifest.txt") == 1; }));
    ASSERT_TRUE(moreChecks(4));
    // Four more checks leave r2's manifest at one fetch, so the failed release is not retried.
    EXPECT_EQ(http.requests("/r2/manifest.txt"), 1u);

    publishName("r3");
    ASSERT_TRUE(eventually([&] { return http.requests("/r3/manifest.txt") == 1; }));
    // Once r3 has failed too, publishing r2 again makes it tried one more time.
    publishName("r2");
    ASSERT_TRUE(eventually([&] { return http.requests("/r2/manifest.txt") == 2; }));
    ASSERT_TRUE(moreChecks(3));
    std::string log = stopAndLog();
    EXPECT_EQ(http.requests("/r2/manifest.txt"), 2u);
    EXPECT_EQ(http.requests("/r3/manifest.txt"), 1u);
    EXPECT_NE(log.find("[update] r2 not installed: notes.txt does not match its hash\n"),
              std::string::npos)
        << log;
    // A failed install leaves nothing in the folder but version.txt.
    EXPECT_EQ(listing(program.path()), std::set<std::string>{"version.txt"});
}

TEST_F(UpdaterWatch, ADownloadThatFailsIsRetriedUntilTheFileIsThere) {
    struct Case {
        std::string name;
        // Each case leaves one file of r2 absent for a while.
        std::string missing;  // the file of the release that is not there yet
        std::string logged;   // the failure, a download failure each time
    };
    const Case cases[] = {
        {"manifest", "manifest.txt", "no manifest at URL/r2/manifest.txt (is curl installed?)"},
        {"a file", "notes.txt", "cannot download notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case resets the folder to r1, removes the served r2 and clears the log, so one
        // case cannot leak into the next.
        writeFile(program / "version.txt", "r1\n");
        fs::remove(program / "notes.txt");
        fs::remove_all(releases / "r2");
        clearLog();
        serve("r2", "version.txt", "r2\n");
        serve("r2", "notes.txt", "notes of r2");
        serve("r2", "manifest.txt",
              manifestLine("notes of r2", "notes.txt") + manifestLine("r2\n", "version.txt"));
        const std::string uploaded = readFile(releases / "r2" / c.missing);
        // With the file gone from the served folder, the server answers 404.
        fs::remove(releases / "r2" / c.missing);  // still being uploaded: 404
        publishName("r2");
        follow(kEagerChecks);
        const std::string path = "/r2/" + c.missing;
        // At least three fetches show that the failure is retried at later checks rather than
        // given up.
        ASSERT_TRUE(eventually([&] { return http.requests(path) >= 3; }))
            << "tried again at later checks";
        // Once the file is back, a later retry succeeds and ready is raised.
        writeFile(releases / "r2" / c.missing, uploaded);
        ASSERT_TRUE(eventually([&] { return updater->ready.load(); }, 30));
        std::string log = stopAndLog();
        std::string failure = c.logged;
        // The URL placeholder becomes the test server's address, which is known only at run time.
        if (failure.find("URL") != std::string::npos)
            failure.replace(failure.find("URL"), 3, http.url());
        EXPECT_NE(log.find("[update] r2 not installed: " + failure + "\n"), std::string::npos)
            << log;
        // A download failure must not be reported as a bad signature.
        EXPECT_EQ(log.find("bad signature"), std::string::npos);
        EXPECT_NE(log.find("[update] r2 installed (2 of 2 files changed)\n"), std::string::npos);
        EXPECT_EQ(programFile("notes.txt"), "notes of r2");
    }
}

TEST_F(UpdaterWatch, RetriesOfAFailedDownloadBackOff) {
    // The checks come every 20 ms; a release whose file stays missing is tried less and less
    // often: at the next check, then after 40, 80, 160 ms... (up to 10 minutes).
    serve("r2", "manifest.txt", manifestLine("notes", "notes.txt"));
    publishName("r2");
    follow(kEagerChecks);
    ASSERT_TRUE(eventually([&] { return http.requests("/r2/notes.txt") >= 1; }));
    // Sixty checks give the back-off room to stretch the gaps between tries.
    ASSERT_TRUE(moreChecks(60));
    stopAndLog();
    size_t checks = http.requests("/version.md");
    size_t tries = http.requests("/r2/notes.txt");
    EXPECT_GE(tries, 3u);
    // Fewer than one try in four checks, e.g. 6 tries in 61 checks gives 24 < 61, while a try at
    // every check would give 61 × 4 > 61.
    EXPECT_LT(tries * 4, checks) << tries << " tries in " << checks << " checks";
}

TEST_F(UpdaterWatch, ReleaseInstalledByAnotherServerInTheFolderRaisesReady) {
    // Another server sharing the folder holds the lock and installs r2.
    writeFile(program / ".update.lock", "");
    publishRelease("r2");
    follow(kEagerChecks);
    ASSERT_TRUE(moreChecks(2));
    EXPECT_FALSE(updater->ready);
    EXPECT_EQ(http.requests("/r2/manifest.txt"), 0u);
    // Writing r2 into version.txt plays the other server's finished install, which should raise
    // ready without installing.
    writeFile(program / "version.txt", "r2\n");
    ASSERT_TRUE(eventually([&] { return updater->ready.load(); }));
    std::string log = stopAndLog();
    EXPECT_NE(log.find("[update] r2 is installed: restarting when the match is over\n"),
              std::string::npos);
    EXPECT_EQ(log.find("installing"), std::string::npos);
}

}  // namespace
