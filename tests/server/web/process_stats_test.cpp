// The process's figures from /proc: fields counted from the end of the program
// name (which may hold blanks and parentheses), and sane figures for this process.

#include "server/web/process_stats.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(ProcessStats, FieldsAreCountedAfterTheProgramName) {
    // pid (comm) state, then fields 4 to 24: utime 14 = 250, stime 15 = 50,
    // starttime 22 = 1000, rss 24 = 300 pages.
    std::string self =
        "1234 (a (b) c) S 1 2 3 4 5 6 7 8 9 10 250 50 13 14 15 16 17 18 1000 20 300 22 23\n";
    std::string system = "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n";
    ProcessStats stats;
    std::string error;
    ASSERT_TRUE(parseProcessStats(self, system, 100, 4096, stats, error)) << error;
    EXPECT_DOUBLE_EQ(stats.cpuSeconds, 3.0);
    EXPECT_DOUBLE_EQ(stats.residentBytes, 300.0 * 4096);
    EXPECT_DOUBLE_EQ(stats.startTimeSeconds, 1700000010.0);
}

TEST(ProcessStats, ShortOrForeignTextsAreRefused) {
    struct Case {
        std::string self, system, error;
    };
    const std::string good = "1 (x) S 1 2 3 4 5 6 7 8 9 10 250 50 13 14 15 16 17 18 1000 20 300\n";
    const Case cases[] = {
        {"no parenthesis", "btime 1\n", "/proc/self/stat: not understood"},
        {"1 (x) S 1 2 3", "btime 1\n", "/proc/self/stat: too few fields"},
        {good, "cpu 1 2 3\n", "/proc/stat: no btime"},
    };
    for (const Case& c : cases) {
        ProcessStats stats;
        std::string error;
        EXPECT_FALSE(parseProcessStats(c.self, c.system, 100, 4096, stats, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ProcessStats, ThisProcessHasMemoryAndStartedInThePast) {
    ProcessStats stats;
    std::string error;
    ASSERT_TRUE(readProcessStats(stats, error)) << error;
    double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(stats.residentBytes, 0);
    EXPECT_GE(stats.cpuSeconds, 0);
    EXPECT_LE(stats.startTimeSeconds, now + 1);
    EXPECT_GT(stats.startTimeSeconds, now - 24 * 3600);  // a test program runs for minutes
}

}  // namespace
