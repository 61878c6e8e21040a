// bans.txt: read at start and on reload, written whole whenever a ban changes.

#include "server/admin/ban_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/temp_folder.h"

namespace {

// A fixed clock for expiry checks, so results do not depend on the real time.
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z

// parseUtcTime accepts only the form formatUtcTime writes. An impossible day, a space in place of
// T, a missing Z, an unpadded month, hour 25, words and empty text are all refused.
TEST(BanFile, UtcTimesReadBackOnlyInTheirExactForm) {
    EXPECT_EQ(formatUtcTime(kNow), "2027-01-15T08:00:00Z");
    int64_t seconds = 0;
    ASSERT_TRUE(parseUtcTime("2027-01-15T08:00:00Z", seconds));
    EXPECT_EQ(seconds, kNow);
    for (const char* text : {"2027-02-31T00:00:00Z", "2027-01-15 08:00:00Z", "2027-01-15T08:00:00",
                             "2027-1-15T08:00:00Z", "2027-01-15T25:00:00Z", "tomorrow", ""}) {
        EXPECT_FALSE(parseUtcTime(text, seconds)) << text;
    }
}

// Three bans: one permanent (no end time set), one ending an hour after kNow, and one with an
// empty reason.
TEST(BanFile, WrittenBansReadBackTheSame) {
    TempFolder folder;
    std::string path = (folder / "bans.txt").string();
    BanList bans;
    Ban forever;
    AddressRange::parse("203.0.113.7", forever.range);
    forever.reason = "aimbot, seen by three players";
    Ban timed;
    AddressRange::parse("198.51.100.0/24", timed.range);
    timed.expires = kNow + 3600;
    timed.reason = "spam";
    Ban silent;
    AddressRange::parse("192.0.2.1", silent.range);
    bans.add(forever);
    bans.add(timed);
    bans.add(silent);

    std::string error;
    ASSERT_TRUE(writeBanFile(path, bans, error)) << error;
    // Each line is range, end time, reason; kNow + 3600 is written as one hour after kNow.
    EXPECT_NE(readFile(path).find("198.51.100.0/24 2027-01-15T09:00:00Z spam\n"), std::string::npos)
        << readFile(path);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The file must be mode 0600, and no temporary file may be left next to it.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    BanList read;
    std::vector<std::string> problems;
    readBanFile(path, kNow, read, problems);
    // The message is built only when the check fails, which is when problems has a front element.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(read.entries().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.entries()[i].range, bans.entries()[i].range);
        EXPECT_EQ(read.entries()[i].expires, bans.entries()[i].expires);
        EXPECT_EQ(read.entries()[i].reason, bans.entries()[i].reason);
    }
}

// Line numbers count comment and blank lines. The ban that ended one second before kNow is dropped
// with no problem reported. Trailing \r, blanks around fields and a missing final newline are all
// accepted, and the reason keeps its inner space.
TEST(BanFile, BadLinesAreReportedByNumberAndSkippedExpiredBansLeftOut) {
    TempFolder folder;
    std::string path = (folder / "bans.txt").string();
    writeFile(path,
              "# comment\n"
              "\n"
              "10.0.0.1 forever kept\n"
              "10.0.0.300 forever bad address\n"
              "10.0.0.2 soon bad time\n"
              "10.0.0.3 2027-01-15T07:59:59Z expired an hour ago\r\n"
              "10.0.0.4\n" +
                  std::string(kMaxBanLine + 10, 'x') +
                  "\n"
                  "  10.0.0.5   2027-01-16T00:00:00Z   blanks around   \r\n"
                  "10.0.0.6 forever last line without newline");
    BanList bans;
    // The entry added here is not in the result, since reading replaces the list's contents.
    bans.add(Ban{});  // what the list held before is replaced
    std::vector<std::string> problems;
    readBanFile(path, kNow, bans, problems);
    std::vector<std::string> expected{
        path + " line 4: bad address '10.0.0.300'",
        path + " line 5: bad end time 'soon' (forever or like 2027-01-09T18:00:00Z)",
        path + " line 7: no end time (forever or like 2027-01-09T18:00:00Z)",
        path + " line 8: longer than 4096 bytes",
    };
    EXPECT_EQ(problems, expected);
    ASSERT_EQ(bans.entries().size(), 3u);
    EXPECT_EQ(bans.entries()[0].reason, "kept");
    EXPECT_EQ(bans.entries()[1].range.toString(), "10.0.0.5");
    EXPECT_EQ(bans.entries()[1].reason, "blanks around");
    EXPECT_EQ(bans.entries()[2].reason, "last line without newline");
}

// A missing file is no error and yields an empty list. A FIFO is refused by type with one problem
// line, so the call returns instead of blocking with no writer.
TEST(BanFile, MissingFileIsAnEmptyListAndAFifoIsNotWaitedOn) {
    TempFolder folder;
    BanList bans;
    std::vector<std::string> problems;
    readBanFile((folder / "none.txt").string(), kNow, bans, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(bans.entries().empty());

    std::string fifo = (folder / "fifo.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    readBanFile(fifo, kNow, bans, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "cannot read " + fifo + ": not a regular file");
}

// A folder at the temporary path makes the write fail before bans.txt is touched. The error names
// the temporary path.
TEST(BanFile, AFailedWriteLeavesTheOldFileWhole) {
    TempFolder folder;
    std::string path = (folder / "bans.txt").string();
    writeFile(path, "1.2.3.4 forever old\n");
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directory(path + ".tmp");
    BanList bans;
    std::string error;
    EXPECT_FALSE(writeBanFile(path, bans, error));
    EXPECT_EQ(error.rfind("cannot write " + path + ".tmp: ", 0), 0u) << error;
    EXPECT_EQ(readFile(path), "1.2.3.4 forever old\n");
}

}  // namespace
