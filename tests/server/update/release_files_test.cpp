/*
 * Checks the parsing and helpers behind release downloads: single manifest lines and whole
 * manifests, which release names are accepted, how file paths are percent-encoded for addresses,
 * and how the first word of a small file is read. Each test is a table of inputs and expected
 * results, or a few direct calls, with no state shared between tests. Files are written into a
 * TempFolder only where reading from disk is under test.
 */
#include "server/update/release_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_folder.h"

namespace {

// Sixty-four characters, the digest length a line must have; the case that appends one more 'a' is
// refused as bad.
const std::string kDigest(64, 'a');

TEST(ReleaseFiles, ManifestLines) {
    struct Case {
        std::string line;
        ManifestLine kind;
        bool executable;
        std::string name;
    };
    // Fields are split on runs of spaces or tabs, and the name is the rest of the line, so inner
    // spaces survive. Only "x" marks a file executable; "-", "plain" and "X" do not. A line that
    // stops after the size, or that starts with '#', is skipped, but one that stops after the mode
    // is bad. Names that are absolute, hold a backslash, or have a "." or ".." component are bad,
    // while "a..b" is an ordinary name. Sizes must be a non-negative number that fits; twenty
    // nines do not fit in 64 bits.
    const Case cases[] = {
        {kDigest + " 12 x bin/qv-server", ManifestLine::entry, true, "bin/qv-server"},
        {kDigest + "\t12\t-\tversion.txt", ManifestLine::entry, false, "version.txt"},
        {kDigest + " 12 plain   maps/big room.map", ManifestLine::entry, false,
         "maps/big room.map"},
        {kDigest + " 12 X a..b/c.d", ManifestLine::entry, false, "a..b/c.d"},
        {"", ManifestLine::skipped, false, ""},
        {"   \t ", ManifestLine::skipped, false, ""},
        {kDigest + " 12", ManifestLine::skipped, false, ""},
        {"#" + kDigest + " 12 x bin/tool", ManifestLine::skipped, false, ""},
        {"# digest size mode path", ManifestLine::skipped, false, ""},
        {kDigest + " 12 x", ManifestLine::bad, false, ""},
        {kDigest + " 12 x  ", ManifestLine::bad, false, ""},
        {kDigest + "a 12 x bin/tool", ManifestLine::bad, false, ""},
        {kDigest + " 12 x ..", ManifestLine::bad, false, ""},
        {kDigest + " 12 x bin/../../tool", ManifestLine::bad, false, ""},
        {kDigest + " 12 x bin/.", ManifestLine::bad, false, ""},
        {kDigest + " 12 x /bin/tool", ManifestLine::bad, false, ""},
        {kDigest + " 12 x bin\\tool", ManifestLine::bad, false, ""},
        {kDigest + " twelve x bin/tool", ManifestLine::bad, false, ""},
        {kDigest + " -1 x bin/tool", ManifestLine::bad, false, ""},
        {kDigest + " 99999999999999999999 x bin/tool", ManifestLine::bad, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Entry entry;
        EXPECT_EQ(readManifestLine(c.line, entry), c.kind);
        // The fields of the entry are compared only for lines read as entries.
        if (c.kind != ManifestLine::entry) continue;
        EXPECT_EQ(entry.hash, kDigest);
        EXPECT_EQ(entry.size, 12u);
        EXPECT_EQ(entry.executable, c.executable);
        EXPECT_EQ(entry.name, c.name);
    }
}

TEST(ReleaseFiles, ManifestIsRefusedWhenOneLineIsBadOrItIsTooLarge) {
    const std::string good = kDigest + " 1 - a.txt\n";
    std::vector<Entry> entries;
    std::string problem;
    // One bad line among good ones fails the whole manifest. The problem names that line without
    // its newline, and entries stays empty, so no partial list is ever used.
    EXPECT_FALSE(readManifest(good + kDigest + " 1 - ../b.txt\n" + good, entries, problem));
    EXPECT_EQ(problem, "bad manifest line: " + kDigest + " 1 - ../b.txt");
    EXPECT_TRUE(entries.empty());

    // Blank lines and '#' lines are passed over. The second entry's name "b c" shows that a name
    // keeps its inner space.
    EXPECT_TRUE(readManifest(good + "\n# comment\n" + kDigest + " 1 x b c\n", entries, problem));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "b c");

    std::string huge;
    while (huge.size() <= kMaxManifestBytes) huge += good;
    entries.clear();
    EXPECT_FALSE(readManifest(huge, entries, problem));
    EXPECT_EQ(problem, "manifest larger than 4194304 bytes");
    EXPECT_TRUE(entries.empty());
}

TEST(ReleaseFiles, AcceptableReleaseNames) {
    // Accepted names go up to 64 characters, and "..a" is accepted even though "." and ".." alone
    // are not. Refused are 65 characters, the empty name, a space, slashes of either kind, a
    // percent sign and non-ASCII bytes.
    const std::pair<std::string, bool> cases[] = {
        {"snapshot-0002-1a2b3c4", true},
        {"R_1.2", true},
        {std::string(64, 'a'), true},
        {"..a", true},
        {std::string(65, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"a b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a%20b", false},
        {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const auto& [name, accepted] : cases) {
        EXPECT_EQ(isAcceptableReleaseName(name), accepted) << name;
    }
}

TEST(ReleaseFiles, PathsArePercentEncodedInAddressesOnly) {
    // Letters, digits, '-', '_', '.', '~' and '/' are kept as they are. Every other byte becomes
    // '%' and two uppercase hex digits. Each byte of a multi-byte character is encoded on its own,
    // and a tab becomes %09.
    const std::pair<std::string, std::string> cases[] = {
        {"bin/qv-server", "bin/qv-server"},
        {"A-Z_a.z~0/9", "A-Z_a.z~0/9"},
        {"maps/big room.map", "maps/big%20room.map"},
        {"100%", "100%25"},
        {"a#b?c&d+e", "a%23b%3Fc%26d%2Be"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"tab\there", "tab%09here"},
    };
    for (const auto& [path, encoded] : cases) EXPECT_EQ(percentEncodePath(path), encoded);
}

TEST(ReleaseFiles, FirstWordIsFoundAnywhereWithinTheSmallFileSize) {
    TempFolder folder;
    std::ofstream(folder / "plain.txt") << "\n\t http://host/releases/ more words\n";
    // The leading newline, tab and spaces are skipped, and the word ends at the next blank.
    EXPECT_EQ(readFirstWord(folder / "plain.txt"), "http://host/releases/");
    // Asked for two words, wordsOf gives the first two and ignores the rest.
    EXPECT_EQ(wordsOf(readSmallFile(folder / "plain.txt", kMaxSmallFileBytes), 2),
              (std::vector<std::string>{"http://host/releases/", "more"}));
    EXPECT_EQ(readFirstWord(folder / "missing.txt"), "");
    // 4090 blanks used to cut "release-10" to "releas"; a word is whole within 64 KiB.
    std::ofstream(folder / "blanks.txt") << std::string(4090, ' ') << "release-10\n";
    EXPECT_EQ(readFirstWord(folder / "blanks.txt"), "release-10");
    // The word starts 10 bytes before kMaxSmallFileBytes and is itself 10 characters long, so it
    // ends exactly at the bound and is still read whole.
    std::ofstream(folder / "far.txt") << std::string(kMaxSmallFileBytes - 10, '\n') << "release-11";
    EXPECT_EQ(readFirstWord(folder / "far.txt"), "release-11");
    std::ofstream(folder / "huge.txt") << std::string(1 << 20, 'r');
    // A 1 MiB run of one letter is a single word, so the result shows it is cut to exactly
    // kMaxSmallFileBytes.
    EXPECT_EQ(readFirstWord(folder / "huge.txt").size(), kMaxSmallFileBytes) << "bounded";
}

TEST(ReleaseFiles, AFifoOrAFolderHoldsNoWordAndNeverBlocks) {
    TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    // Opening a fifo for reading waits for a writer under POSIX, and a folder cannot be read as a
    // file. Both must return the empty word, and the fifo must return without blocking.
    EXPECT_EQ(readFirstWord(folder / "fifo"), "");
    EXPECT_EQ(readFirstWord(folder.path()), "");
}

}  // namespace
