// Ban durations as an admin types them, and the time left as the server shows it.

#include "server/admin/duration.h"

#include <gtest/gtest.h>

namespace {

// The units s, m, h, d and w multiply the count by 1, 60, 3600, 86400 and 604800. Leading zeros
// are read, so 0090m is 90 × 60 = 5400. 3660d is the longest duration accepted.
TEST(Duration, ReadsANumberWithOneUnitOrForever) {
    struct Case {
        const char* text;
        int64_t seconds;
    };
    const Case cases[] = {
        {"45s", 45},    {"30m", 1800},           {"12h", 43200},
        {"7d", 604800}, {"2w", 1209600},         {"forever", kForever},
        {"1s", 1},      {"3660d", 3660 * 86400}, {"0090m", 5400},
    };
    for (const Case& c : cases) {
        // The value starts at -1, so each success must overwrite it.
        int64_t seconds = -1;
        EXPECT_TRUE(parseDuration(c.text, seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

// Refused here: zero, signs, fractions, capital units, inner spaces, bare numbers, a unit without
// a number, 3661 days and beyond, and any word but forever.
TEST(Duration, RefusesWhatIsNotOneWholePositiveCountAndAUnit) {
    for (const char* text : {"", "m", "30", "0m", "-5m", "+5m", "1.5h", "30x", "30M", "5 m",
                             "3661d", "9999999999d", "never", "forever!", "h30"}) {
        int64_t seconds = 123;
        EXPECT_FALSE(parseDuration(text, seconds)) << text;
        EXPECT_EQ(seconds, 123) << "unchanged on failure: " << text;
    }
}

// Only the two largest units are shown, the smaller possibly 0. 3661 gives 1h 1m with its last
// second dropped, and 30 × 86400 + 59 gives 30d 0h.
TEST(Duration, TimeLeftShowsTheTwoLargestUnits) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0s"},         {1, "1s"},       {59, "59s"},      {60, "1m 0s"},
        {3599, "59m 59s"}, {3661, "1h 1m"}, {90000, "1d 1h"}, {30 * 86400 + 59, "30d 0h"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
