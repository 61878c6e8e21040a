#pragma once

// The ban list on disk (bans.txt), so that bans outlast the process. One ban a
// line, as an admin would write it:
//
//   203.0.113.7 forever cheating
//   198.51.100.0/24 2027-01-09T18:00:00Z spam from a whole network
//
// an address or prefix, "forever" or the UTC time it ends, and the reason.
// Blank lines and lines starting with '#' are skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/ban_list.h"
#include "server/admin/duration.h"

// Longer lines in the file are reported and skipped.
constexpr size_t kMaxBanLine = 4096;

// One line of the file, without its newline.
std::string banLine(const Ban& ban);
// Reads one line; false with the reason in why ("bad address 'x'", ...).
bool parseBanLine(std::string_view line, Ban& ban, std::string& why);

// "2027-01-09T18:00:00Z" for seconds since 1970, and back; parseUtcTime is false
// for anything but that exact form of a real time.
std::string formatUtcTime(int64_t seconds);
bool parseUtcTime(std::string_view text, int64_t& seconds);

// Replaces bans with the file's: a missing file is an empty list; bans expired at
// now are left out. Each line that cannot be read adds "<path> line N: <why>" to
// problems and is skipped; a file that cannot be read at all adds one problem.
// Reading stops at kMaxBans bans. Never more than kMaxBanLine bytes of a line are
// held at once.
void readBanFile(const std::string& path, int64_t now, BanList& bans,
                 std::vector<std::string>& problems);

// Writes every ban to a temporary file beside path, then renames it over path, so
// the file is always whole. False with the reason in error.
bool writeBanFile(const std::string& path, const BanList& bans, std::string& error);
