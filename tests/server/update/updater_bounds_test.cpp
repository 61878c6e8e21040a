// What a stalling, slow, redirecting or oversending release server can do to the updater,
// shown with the real curl against a real HTTP server that misbehaves on purpose: stops stay
// short, downloads stay within their sizes, and curl goes only where the server sends it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "release_fixture.h"
#include "server/update/download.h"
#include "server/update/release_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// The curl processes this process started that are still there, zombies included.
size_t curlChildren() {
    // Reads every entry under /proc. Entries that are not processes have no stat file, so getline
    // fails and they are skipped.
    size_t found = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(curl)") == std::string::npos) continue;
        // The command name in parentheses may itself hold spaces or ')', so the fields are read
        // after the last ')': first the state, then the parent id. A zombie keeps its stat entry
        // until it is reaped, so it is counted too.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == getpid()) ++found;
    }
    return found;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class UpdaterBounds : public ReleaseTest {
  protected:
    // Serves version.txt, the one file and a manifest for both, then switches version.md to the
    // release in one rename.
    void publishRelease(const std::string& release, const std::string& file,
                        const std::string& content) {
        serve(release, "version.txt", release + "\n");
        serve(release, file, content);
        serve(release, "manifest.txt",
              manifestLine(content, file) + manifestLine(release + "\n", "version.txt"));
        publishName(release);
    }
};

// For each case the release folder is rebuilt, one path is made to stall, and an eagerly checking
// updater is started. Once that path has been asked for once and exactly one curl is running, stop
// is timed.
TEST_F(UpdaterBounds, StopEndsAStalledDownloadAtOnceAndLeavesNothingBehind) {
    struct Case {
        std::string name;
        std::string stalled;  // the path whose download stalls
    };
    const Case cases[] = {
        {"published name", "version.md"},
        {"release file", "r2/big.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(releases.path());
        fs::create_directories(releases.path());
        publishRelease("r2", "big.bin", std::string(100'000, 'b'));
        misbehave(c.stalled, "stall");
        follow(kEagerChecks);
        ASSERT_TRUE(eventually([&] { return http.requests("/" + c.stalled) == 1; }));
        // Waiting for the curl process means stop is measured while a download is actually in
        // progress.
        ASSERT_TRUE(eventually([] { return curlChildren() == 1; }));

        Clock::time_point before = Clock::now();
        updater->stop();
        double took = secondsSince(before);
        // Flushes whatever the updater wrote into the captured stream before the timing is written
        // to stderr.
        std::cout.flush();
        std::cerr << "stop during a stalled download of " << c.stalled << ": " << took * 1000
                  << " ms\n";
        EXPECT_LT(took, 2.0) << "terminated, and killed one second later at the latest";
        EXPECT_EQ(curlChildren(), 0u) << "curl was ended and waited for";
        // Only version.txt may remain, still holding r1, so the stopped installation changed
        // nothing.
        EXPECT_EQ(listing(program.path()), std::set<std::string>{"version.txt"})
            << "neither lock nor staging folder is left";
        EXPECT_EQ(programFile("version.txt"), "r1\n");
        updater.reset();
    }
    // The log is not cleared between cases, so the message is looked for anywhere in it. When
    // version.md stalls, no release name is read, and only the release-file case reaches an
    // installation.
    EXPECT_NE(logged().find("[update] r2 not installed: the server is stopping\n"),
              std::string::npos)
        << logged();
}

TEST_F(UpdaterBounds, AnOversizedBodyIsCutAtItsAnnouncedSize) {
    const std::string content(1000, 'c');
    struct Case {
        std::string name;
        std::string file;
        std::string how;
        std::string message;  // empty: no release is tried
    };
    // The manifest gives big.bin 1000 bytes. An endless body, or an announced 300000000 bytes, is
    // refused as larger. An announced 1000 with more bytes sent ends as a hash mismatch. An
    // endless manifest hits the manifest limit. The endless version.md case is handled apart.
    const Case cases[] = {
        {"endless file", "r2/big.bin", "endless",
         "cannot download big.bin: larger than its 1000 bytes"},
        {"file announced too large", "r2/big.bin", "liar 300000000",
         "cannot download big.bin: larger than its 1000 bytes"},
        {"file announced right, sent endless", "r2/big.bin", "liar 1000",
         "big.bin does not match its hash"},
        {"endless manifest", "r2/manifest.txt", "endless", "manifest larger than 4194304 bytes"},
        {"endless published name", "version.md", "endless", ""},
    };
    // A single updater with the default timing serves every case, and each case calls install by
    // hand.
    follow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(releases.path());
        fs::create_directories(releases.path());
        publishRelease("r2", "big.bin", content);
        misbehave(c.file, c.how);
        clearLog();
        if (c.message.empty()) {
            // The check reads no name from a body past 64 KiB and tries nothing.
            size_t manifests = http.requests("/r2/manifest.txt");
            size_t checks = http.requests("/version.md");
            // A second updater with eager checks runs its own loop. After two more version.md
            // requests it is stopped. The unchanged count of manifest requests shows it found no
            // name to install.
            Updater checker(kEagerChecks);
            checker.start(http.url(), program.path());
            ASSERT_TRUE(eventually([&] { return http.requests("/version.md") >= checks + 2; }));
            checker.stop();
            EXPECT_EQ(http.requests("/r2/manifest.txt"), manifests);
            continue;
        }
        EXPECT_FALSE(updater->install("r2"));
        EXPECT_EQ(logged(),
                  "[update] installing r2\n[update] r2 not installed: " + c.message + "\n");
        // After each refused installation, nothing staged is left in the program folder.
        EXPECT_EQ(listing(program.path()), std::set<std::string>{"version.txt"});
    }
}

TEST(Download, NothingPastTheLimitIsHandedOn) {
    TempFolder releases;
    writeFile(releases / "endless", "");
    writeFile(releases / "endless.how", "endless");
    writeFile(releases / "exact", std::string(1000, 'e'));
    HttpServer http(releases.path());
    StopRequest never;
    // For both limits the endless body ends as tooLarge, and no more than the limit is passed to
    // the callback. The 1 MiB limit shows this holds well beyond small bodies.
    for (uint64_t limit : {uint64_t(1000), uint64_t(1) << 20}) {
        uint64_t handed = 0;
        Download got =
            download(http.url() + "/endless", limit, never, [&handed](const char*, size_t size) {
                handed += size;
                return true;
            });
        EXPECT_EQ(got, Download::tooLarge);
        EXPECT_LE(handed, limit);
        std::cerr << "endless body, limit " << limit << ": " << handed << " bytes written\n";
    }
    std::string text;
    // Exactly 1000 bytes under a limit of 1000 is done. Under a limit of 999 the result is
    // tooLarge and text stays empty.
    EXPECT_EQ(downloadText(http.url() + "/exact", 1000, never, text), Download::done)
        << "a body of exactly the limit is whole";
    EXPECT_EQ(text, std::string(1000, 'e'));
    EXPECT_EQ(downloadText(http.url() + "/exact", 999, never, text), Download::tooLarge);
    EXPECT_EQ(text.size(), 0u) << "the piece that went past the limit is not handed on";
}

TEST(Download, CurlReadsNoConfigurationOfItsOwn) {
    TempFolder releases;
    writeFile(releases / "version.md", "r2\n");
    HttpServer http(releases.path());
    TempFolder home;
    // Asks for one more address with every download, as a planted ~/.curlrc did.
    writeFile(home / ".curlrc", "url = \"" + http.url() + "/from-curlrc\"\n");
    // HOME is saved and afterwards restored, or unset again if it was unset, so later tests see
    // the environment they started with.
    const char* oldHome = std::getenv("HOME");
    std::string saved = oldHome != nullptr ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);
    std::string text;
    StopRequest never;
    Download got = downloadText(http.url() + "/version.md", 100, never, text);
    if (oldHome != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(got, Download::done);
    EXPECT_EQ(text, "r2\n");
    // No request for /from-curlrc reached the server, so the planted file was not read.
    EXPECT_EQ(http.requests("/from-curlrc"), 0u);
}

TEST(Download, RedirectsGoOnlyToHttpAndHttpsAndAtMostFiveTimes) {
    TempFolder releases;
    writeFile(releases / "target", "reached\n");
    HttpServer http(releases.path());
    // hopN redirects to hop(N-1), hop0 to the target.
    writeFile(releases / "hop0.how", "redirect " + http.url() + "/target");
    // Reaching the target from hopN takes N+1 redirects. hop4 needs 5 and succeeds; hop5 needs 6
    // and must fail.
    for (int n = 1; n <= 5; ++n) {
        writeFile(releases / ("hop" + std::to_string(n) + ".how"),
                  "redirect " + http.url() + "/hop" + std::to_string(n - 1));
    }
    writeFile(releases / "to-ftp.how", "redirect ftp://127.0.0.1:1/target");
    writeFile(releases / "to-file.how", "redirect file://" + (releases / "target").string());
    writeFile(releases / "to-gopher.how", "redirect gopher://127.0.0.1:1/target");
    struct Case {
        std::string path;
        bool reached;
    };
    // Redirects to ftp, file and gopher must fail: the result is either not done or not the
    // target's text.
    const Case cases[] = {
        {"target", true},  {"hop0", true},     {"hop4", true},       {"hop5", false},
        {"to-ftp", false}, {"to-file", false}, {"to-gopher", false},
    };
    StopRequest never;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text;
        Download got = downloadText(http.url() + "/" + c.path, 100, never, text);
        EXPECT_EQ(got == Download::done && text == "reached\n", c.reached) << text;
    }
    // A release address may itself be a local folder.
    std::string text;
    EXPECT_EQ(downloadText("file://" + (releases / "target").string(), 100, never, text),
              Download::done);
    EXPECT_EQ(text, "reached\n");
}

TEST(Download, WhatWasAskedOverHttpsIsNeverRedirectedToHttp) {
    struct Case {
        std::string url;
        std::string redirects;
    };
    // Only an https start, in any letter case, limits redirects to https. http and file starts
    // allow both https and http.
    const Case cases[] = {
        {"https://releases.example/qv/version.md", "=https"},
        {"HTTPS://releases.example/qv/version.md", "=https"},
        {"http://releases.example/qv/version.md", "=https,http"},
        {"file:///srv/releases/version.md", "=https,http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // curlArguments is checked without running curl. The value after --proto-redir must exist
        // and match the case.
        std::vector<std::string> args = curlArguments(c.url);
        auto at = std::find(args.begin(), args.end(), "--proto-redir");
        ASSERT_NE(at, args.end());
        ASSERT_NE(at + 1, args.end());
        EXPECT_EQ(*(at + 1), c.redirects);
    }
}

TEST(Download, TheReadmeListsCurlsArguments) {
    // QV_SOURCE_DIR is joined to the path by literal concatenation. The test builds "curl"
    // followed by every argument, with ADDRESS as the url, and looks for that exact line in
    // README.md. Changing the arguments therefore means changing the README too.
    std::ifstream readme(QV_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    std::string line = "curl";
    for (const std::string& arg : curlArguments("ADDRESS")) line += " " + arg;
    EXPECT_NE(text.str().find(line), std::string::npos) << "the README should show: " << line;
}

}  // namespace
