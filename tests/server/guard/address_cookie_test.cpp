// The stateless cookies of the protocol-12 join.

#include "server/guard/address_cookie.h"

#include <gtest/gtest.h>

namespace {

// Key bytes run first, first + 1, and so on, so withKey(0) and withKey(1) differ in every byte.
AddressCookies withKey(uint8_t first) {
    AddressCookies cookies;
    AddressCookies::Key key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(first + i);
    cookies.setKey(key);
    return cookies;
}

const NetAddress kClient{0x7F000002, 50000};

TEST(AddressCookies, KnownAnswer) {
    // HMAC-SHA-256 under the key 00 01 ... 1F of ip, port and window,
    // little-endian: 02 00 00 7F  50 C3  07 00 00 00 00 00 00 00.
    const net::Cookie expected{0xD9, 0xA8, 0xD4, 0x91, 0x58, 0x28, 0xFF, 0x74,
                               0x38, 0x97, 0xFD, 0x2A, 0xFA, 0x12, 0xEF, 0xCC};
    // make takes the window number, not seconds.
    EXPECT_EQ(withKey(0).make(kClient, 7), expected);
}

// A window is ten whole seconds counted from 0; negative times fall in window 0.
TEST(AddressCookies, WindowsAreTenSeconds) {
    EXPECT_EQ(AddressCookies::windowAt(0), 0u);
    EXPECT_EQ(AddressCookies::windowAt(9.99), 0u);
    EXPECT_EQ(AddressCookies::windowAt(10), 1u);
    EXPECT_EQ(AddressCookies::windowAt(-5), 0u);
}

TEST(AddressCookies, ValidForItsAddressInItsWindowAndTheNext) {
    AddressCookies cookies = withKey(0);
    const net::Cookie made = cookies.make(kClient, 5);  // made between 50 s and 60 s
    struct Case {
        const char* what;
        NetAddress address;
        double now;
        bool valid;
    };
    const Case cases[] = {
        {"same window", kClient, 55, true},
        {"next window", kClient, 69.9, true},
        {"two windows later", kClient, 70, false},
        {"the window before", kClient, 49.9, false},
        {"another port", {kClient.ip, 50001}, 55, false},
        {"another ip", {0x7F000003, kClient.port}, 55, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cookies.valid(c.address, made, c.now), c.valid);
    }
    EXPECT_FALSE(cookies.valid(kClient, net::Cookie{}, 55)) << "zeros are the first try";
    EXPECT_FALSE(withKey(1).valid(kClient, made, 55)) << "another key";
}

// Two drawn keys give different cookies for the same address and window, and neither matches the
// one from withKey(0).
TEST(AddressCookies, DrawnKeysDiffer) {
    AddressCookies a, b;
    std::string error;
    ASSERT_TRUE(a.drawKey(error)) << error;
    ASSERT_TRUE(b.drawKey(error)) << error;
    EXPECT_NE(a.make(kClient, 1), b.make(kClient, 1));
    EXPECT_NE(a.make(kClient, 1), withKey(0).make(kClient, 1)) << "the key is not left at zero";
}

}  // namespace
