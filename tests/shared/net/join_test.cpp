// The client's side of the protocol-12 join and its fallback to protocol 11.

#include "shared/net/join.h"

#include <gtest/gtest.h>

namespace {

// These look bytes go into every hello; only look[2] is checked.
const uint8_t kLook[3] = {1, 2, 3};

// Builds a cookie with every byte set to value, so cookies made from different values differ in
// every byte.
net::Cookie cookieOf(uint8_t value) {
    net::Cookie c;
    c.fill(value);
    return c;
}

TEST(Join, FirstHelloHasAZeroCookieAndTheNextTheChallengesCookie) {
    net::Join join;
    // A fresh Join uses the cookie protocol and sends an all-zero cookie until a challenge
    // arrives.
    net::Hello first = join.hello("Ann", kLook);
    EXPECT_EQ(first.protocol, net::kCookieProtocolVersion);
    EXPECT_EQ(first.cookie, net::Cookie{});
    EXPECT_EQ(first.name, "Ann");
    EXPECT_EQ(first.look[2], 3);

    join.onChallenge(net::Challenge{cookieOf(7)});
    EXPECT_EQ(join.hello("Ann", kLook).cookie, cookieOf(7));
    // A second challenge replaces the stored cookie instead of being ignored.
    join.onChallenge(net::Challenge{cookieOf(8)});
    EXPECT_EQ(join.hello("Ann", kLook).cookie, cookieOf(8)) << "the latest challenge counts";
}

TEST(Join, FallsBackOneVersionOnlyWhenAnOlderServerRefuses) {
    struct Case {
        const char* what;
        uint16_t startWith;
        std::string reason;
        bool again;
        uint16_t after;
    };
    // Each case gives the starting protocol, the reject text, whether onReject asks to retry, and
    // the protocol afterwards. Only a mismatch naming an older server makes the join retry, one
    // version lower.
    const Case cases[] = {
        {"an older server", net::kCookieProtocolVersion, "version mismatch (server is protocol 11)",
         true, net::kProtocolVersion},
        {"a full server", net::kCookieProtocolVersion, "server full", false,
         net::kCookieProtocolVersion},
        {"a newer server", net::kCookieProtocolVersion, "version mismatch (server is protocol 13)",
         false, net::kCookieProtocolVersion},
        {"protocol 13 at an older server", net::kSeenProtocolVersion,
         "version mismatch (server is protocol 11)", true, net::kCookieProtocolVersion},
        {"protocol 13 at a full server", net::kSeenProtocolVersion, "server full", false,
         net::kSeenProtocolVersion},
        {"already on 11", net::kProtocolVersion, "version mismatch (server is protocol 11)", false,
         net::kProtocolVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        net::Join join(c.startWith);
        // A cookie is stored before the reject, so a step down has something to clear.
        join.onChallenge(net::Challenge{cookieOf(5)});
        EXPECT_EQ(join.onReject(net::Reject{c.reason}), c.again);
        EXPECT_EQ(join.protocol(), c.after);
        net::Hello hello = join.hello("Ann", kLook);
        EXPECT_EQ(hello.protocol, c.after);
    }
    // From 13 the join steps down to 12 and then 11, the cookie cleared each time.
    net::Join thirteen(net::kSeenProtocolVersion);
    thirteen.onChallenge(net::Challenge{cookieOf(5)});
    ASSERT_TRUE(thirteen.onReject(net::Reject{net::versionMismatchReason(11)}));
    // The first step down, from 13 to 12, already drops the stored cookie.
    EXPECT_EQ(thirteen.hello("Ann", kLook).cookie, net::Cookie{});
    ASSERT_TRUE(thirteen.onReject(net::Reject{net::versionMismatchReason(11)}));
    EXPECT_EQ(thirteen.protocol(), net::kProtocolVersion);
    // After the fallback the hello is the protocol-11 one, without a cookie.
    net::Join join;
    join.onChallenge(net::Challenge{cookieOf(5)});
    ASSERT_TRUE(join.onReject(net::Reject{net::versionMismatchReason(net::kProtocolVersion)}));
    ByteWriter w;
    join.hello("Ann", kLook).write(w);
    // The protocol-11 hello is 2 version bytes, 4 bytes for the text "Ann" and 3 look bytes, with
    // no 16-byte cookie.
    EXPECT_EQ(w.data.size(), 2u + 4 + 3);
}

}  // namespace
