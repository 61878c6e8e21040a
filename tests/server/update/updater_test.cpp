/*
 * Tests the two static helpers of Updater. installed returns the first blank-separated word of
 * version.txt in a folder, or the given fallback when no such word can be read. restart logs to
 * standard output that it is restarting, and when the program cannot be run it logs the error and
 * returns to the caller.
 */
#include "server/update/updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

TEST(UpdaterInstalled, ReadsTheFirstWordOfVersionFileElseTheFallback) {
    // Each case carries its own name for SCOPED_TRACE, so a failing expectation reports which
    // input it came from.
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no version.txt
        const char* expected;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, "fallback-1"},
        {"empty file", "", "fallback-1"},
        {"blanks only", " \n\t\n", "fallback-1"},
        {"one word", "release-42", "release-42"},
        {"first word of several", "release-42 built today\nsecond line\n", "release-42"},
        {"leading blanks and lines", "\n  \t release-43\n", "release-43"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // A case without content writes no file at all, while an empty string still creates a
        // version.txt of zero bytes.
        if (c.content) std::ofstream(folder / "version.txt") << *c.content;
        EXPECT_EQ(Updater::installed(folder.path(), "fallback-1"), c.expected);
    }
}

TEST(UpdaterInstalled, UnreadableVersionFileGivesTheFallback) {
    TempFolder folder;
    // A folder named version.txt exists but cannot be read as a file; both it and a missing folder
    // must yield the fallback rather than an error.
    std::filesystem::create_directory(folder / "version.txt");
    EXPECT_EQ(Updater::installed(folder.path(), "fallback-2"), "fallback-2");
    EXPECT_EQ(Updater::installed(folder / "no-such-folder", "fallback-3"), "fallback-3");
}

TEST(UpdaterRestart, ProgramThatCannotBeRunIsLoggedAndTheCallReturns) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a-folder");
    std::ofstream(folder / "plain.txt") << "no program\n";
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {folder / "missing", "No such file or directory"},
        {folder / "a-folder", "Permission denied"},
        {folder / "plain.txt", "Permission denied"},
    };
    for (const auto& [program, error] : cases) {
        std::ostringstream log;
        // std::cout is pointed at log so the test can compare what restart prints, and it is
        // restored right after the call so EXPECT_EQ messages reach the real output.
        std::streambuf* old = std::cout.rdbuf(log.rdbuf());
        char name[] = "qv-server";
        // argv is a null-terminated array of writable C strings, the form restart takes.
        char* argv[] = {name, nullptr};
        Updater::restart(program, argv);
        std::cout.rdbuf(old);
        // Two lines are expected: the restarting line, then the system's message for a missing
        // file or for one that cannot be run, e.g. "cannot restart: No such file or directory" for
        // folder/missing.
        EXPECT_EQ(log.str(), "[update] restarting " + program.string() +
                                 "\n[update] cannot restart: " + error + "\n");
    }
}
