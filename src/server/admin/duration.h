#pragma once

// How long a ban lasts, as an admin types and reads it: "30m", "12h", "7d" or
// "forever", and the time a ban has left, "2d 3h".

#include <cstdint>
#include <string>
#include <string_view>

// A duration of no end.
constexpr int64_t kForever = 0;
// Ten years: a longer duration is a typing error rather than an intent.
constexpr int64_t kLongestDuration = 10 * 366 * 24 * 3600;

// "forever", or a whole number from 1 followed by one unit: s (seconds), m
// (minutes), h (hours), d (days) or w (weeks), at most kLongestDuration. Fills
// seconds (kForever for "forever"); false, seconds unchanged, for anything else.
bool parseDuration(std::string_view text, int64_t& seconds);

// The two largest units of a number of seconds: "2d 3h", "5m 0s", "12s", "0s".
std::string formatDuration(int64_t seconds);
