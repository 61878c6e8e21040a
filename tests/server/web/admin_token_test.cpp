// The admin token file: made once with mode 0600 and read again at the next
// start; a file others can read, or one that holds no token, is refused.

#include "server/web/admin_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(AdminToken, FirstStartMakesAPrivateTokenAndLaterStartsReadIt) {
    TempFolder folder;
    std::string path = (folder / "admin.token").string();
    std::string first, error;
    ASSERT_TRUE(loadOrCreateAdminToken(path, first, error)) << error;
    // The token is kAdminTokenLength lower-case hex digits.
    EXPECT_EQ(first.size(), kAdminTokenLength);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving only owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string again;
    ASSERT_TRUE(loadOrCreateAdminToken(path, again, error)) << error;
    // A second call on the existing file reads the same token instead of making a new one.
    EXPECT_EQ(again, first);

    TempFolder other;
    std::string elsewhere;
    ASSERT_TRUE(loadOrCreateAdminToken((other / "admin.token").string(), elsewhere, error));
    // A different folder gives a different token.
    EXPECT_NE(elsewhere, first);  // random, not derived from anything
}

TEST(AdminToken, UnsafeOrBrokenFilesAreRefusedWithTheReason) {
    struct Case {
        std::string content;
        fs::perms mode;
        std::string error;  // after the path
    };
    const std::string good(kAdminTokenLength, 'a');
    // Any bit for group or others is refused, even group write alone (0620); with 0600, an empty
    // file, one digit too many, or a non-hex letter is refused.
    const Case cases[] = {
        {good + "\n", fs::perms(0644),
         ": readable by others (chmod 600 it, or remove it for a new token)"},
        {good, fs::perms(0620),
         ": readable by others (chmod 600 it, or remove it for a new token)"},
        {"", fs::perms(0600), ": does not hold a token (remove it for a new one)"},
        {good + "0\n", fs::perms(0600), ": does not hold a token (remove it for a new one)"},
        {std::string(kAdminTokenLength, 'G'), fs::perms(0600),
         ": does not hold a token (remove it for a new one)"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::string path = (folder / "admin.token").string();
        std::ofstream(path) << c.content;
        // The mode is set after writing because the stream creates the file with the default mode.
        fs::permissions(path, c.mode);
        std::string token, error;
        EXPECT_FALSE(loadOrCreateAdminToken(path, token, error)) << c.content;
        // The error is the path followed by the reason.
        EXPECT_EQ(error, path + c.error);
        // On failure the token is left empty.
        EXPECT_EQ(token, "");
    }
    // A good file with a line feed is read.
    TempFolder folder;
    std::string path = (folder / "admin.token").string();
    std::ofstream(path) << good << "\n";
    fs::permissions(path, fs::perms(0600));
    std::string token, error;
    EXPECT_TRUE(loadOrCreateAdminToken(path, token, error)) << error;
    EXPECT_EQ(token, good);
}

TEST(AdminToken, AFolderOrALinkInItsPlaceIsNotFollowed) {
    TempFolder folder;
    // A folder standing in for the token file must fail with some error.
    fs::create_directory(folder / "admin.token");
    std::string token, error;
    EXPECT_FALSE(loadOrCreateAdminToken((folder / "admin.token").string(), token, error));
    EXPECT_NE(error, "");

    std::ofstream(folder / "target") << std::string(kAdminTokenLength, 'b');
    fs::permissions(folder / "target", fs::perms(0600));
    // The link points at a valid 0600 token file, yet it is refused, so the link is not followed.
    fs::create_symlink(folder / "target", folder / "link.token");
    error.clear();
    EXPECT_FALSE(loadOrCreateAdminToken((folder / "link.token").string(), token, error));
    EXPECT_NE(error, "");
    EXPECT_EQ(token, "");
}

TEST(AdminToken, ComparisonNeedsTheWholeToken) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(sameToken(token, token));
    EXPECT_FALSE(sameToken("", token));
    // Tokens one character short, one character long, or of the same length with the first
    // character changed all fail.
    EXPECT_FALSE(sameToken(token.substr(0, 31), token));
    EXPECT_FALSE(sameToken(token + "0", token));
    EXPECT_FALSE(sameToken("1" + token.substr(1), token));
}

}  // namespace
