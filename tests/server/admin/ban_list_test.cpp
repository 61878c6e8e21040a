// The ban list: which addresses a ban covers, and how bans come and go.

#include "server/admin/ban_list.h"

#include <gtest/gtest.h>

namespace {

// Packs four octets into one 32-bit address with the first octet highest: ip(10, 1, 2, 3) is 10 <<
// 24 | 1 << 16 | 2 << 8 | 3, the order in which the ban list compares prefixes.
uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// A range that fails to parse is reported as a failure naming the text, but the Ban is still
// returned. The expires default of 0 acts as no expiry in the tests below.
Ban ban(const char* range, int64_t expires = 0, const char* reason = "") {
    Ban b;
    EXPECT_TRUE(AddressRange::parse(range, b.range)) << range;
    b.expires = expires;
    b.reason = reason;
    return b;
}

TEST(AddressRange, ReadsAddressesAndPrefixesInTheirShortestForm) {
    struct Case {
        const char* text;
        const char* shown;
        uint8_t bits;
    };
    const Case cases[] = {
        {"203.0.113.7", "203.0.113.7", 32},
        {"203.0.113.7/32", "203.0.113.7", 32},
        {"10.1.2.3/8", "10.0.0.0/8", 8},
        {"198.51.100.0/24", "198.51.100.0/24", 24},
        {"0.0.0.0/0", "0.0.0.0/0", 0},
        {"255.255.255.255", "255.255.255.255", 32},
        {"192.168.1.129/25", "192.168.1.128/25", 25},
    };
    for (const Case& c : cases) {
        AddressRange range;
        ASSERT_TRUE(AddressRange::parse(c.text, range)) << c.text;
        EXPECT_EQ(range.toString(), c.shown);
        EXPECT_EQ(range.bits, c.bits);
    }
    for (const char* text :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4/33", "1.2.3.4/", "1.2.3.4/-1", "a.b.c.d",
          "1..2.3", "1.2.3.4 ", "01234.1.1.1", "example.com", "1.2.3.4/8/8"}) {
        AddressRange range;
        // bits starts at 7 so the check after the call can tell that a failing parse left the
        // output untouched.
        range.bits = 7;
        EXPECT_FALSE(AddressRange::parse(text, range)) << text;
        EXPECT_EQ(range.bits, 7) << "unchanged on failure: " << text;
    }
}

TEST(BanList, FindsTheLongestLivingPrefixThatCoversTheAddress) {
    BanList list;
    ASSERT_TRUE(list.add(ban("10.0.0.0/8", 0, "network")));
    ASSERT_TRUE(list.add(ban("10.1.0.0/16", 100, "subnet until 100")));
    ASSERT_TRUE(list.add(ban("10.1.2.3", 0, "one address")));

    const Ban* found = list.find(ip(10, 1, 2, 3), 50);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reason, "one address");
    found = list.find(ip(10, 1, 9, 9), 50);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reason, "subnet until 100");
    found = list.find(ip(10, 1, 9, 9), 100);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reason, "network") << "an expired ban gives way to a wider one";
    EXPECT_EQ(list.find(ip(11, 0, 0, 1), 50), nullptr);
    EXPECT_EQ(list.find(ip(9, 255, 255, 255), 50), nullptr);
}

TEST(BanList, SameRangeIsReplacedAndRemovalKeepsTheOthersFindable) {
    BanList list;
    list.add(ban("1.2.3.4", 0, "first"));
    list.add(ban("5.6.0.0/16", 0, "other"));
    list.add(ban("1.2.3.4/32", 500, "second"));
    ASSERT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(list.find(ip(1, 2, 3, 4), 0)->reason, "second");

    AddressRange range;
    AddressRange::parse("1.2.3.4", range);
    EXPECT_TRUE(list.remove(range));
    // remove returns true only when a ban for that exact range existed, so a second removal of the
    // same range returns false.
    EXPECT_FALSE(list.remove(range));
    EXPECT_EQ(list.find(ip(1, 2, 3, 4), 0), nullptr);
    ASSERT_NE(list.find(ip(5, 6, 7, 8), 0), nullptr) << "the index follows the removal";
}

TEST(BanList, ExpiredBansAreDroppedAndTheListHasALimit) {
    BanList list;
    list.add(ban("1.1.1.1", 10));
    list.add(ban("2.2.2.2", 0));
    list.add(ban("3.3.3.3", 20));
    // At time 15 only the ban expiring at 10 has passed. The ban with 0 never expires, and the one
    // expiring at 20 is still ahead.
    EXPECT_EQ(list.dropExpired(15), 1u);
    EXPECT_EQ(list.entries().size(), 2u);
    EXPECT_NE(list.find(ip(3, 3, 3, 3), 15), nullptr);

    BanList full;
    for (uint32_t i = 0; i < kMaxBans; ++i) {
        Ban b;
        b.range.network = ip(10, 0, 0, 0) + i;
        ASSERT_TRUE(full.add(b));
    }
    Ban extra;
    extra.range.network = ip(11, 0, 0, 0);
    EXPECT_FALSE(full.add(extra));
    Ban again;
    // This matches the first entry's range, so add replaces it even though the list is full.
    again.range.network = ip(10, 0, 0, 0);
    again.reason = "updated";
    EXPECT_TRUE(full.add(again)) << "replacing one is not adding";
}

}  // namespace
