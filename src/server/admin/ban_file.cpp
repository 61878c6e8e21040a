/*
 * Turns bans into lines of the ban file and back, and reads and writes the whole file. readBanFile
 * walks the file a byte at a time, trims each line, skips blanks and '#' comments and hands the
 * rest to parseBanLine. parseBanLine splits a line with nextWord into address, end time and
 * reason. writeBanFile joins banLine for each entry under kHeader and swaps the result in through
 * a temporary file. parseUtcTime checks its result by formatting it again with formatUtcTime,
 * which is how it accepts only real times.
 */
#include "server/admin/ban_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "shared/text/json_text.h"

namespace {

// Written at the top of every file; each of its lines starts with '#', so readBanFile skips them
// on the next read.
constexpr const char* kHeader =
    "# Bans of qv-server: ADDRESS[/BITS] forever|UNTIL(UTC) REASON, one a line.\n"
    "# Written by the server whenever the admin bans or unbans; read at start and on reload.\n";

// The next blank-separated word of text, which loses it and the blanks before it.
std::string_view nextWord(std::string_view& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

std::string_view trimmed(std::string_view text) {
    // Dropping '\r' as well makes a file saved with CRLF line ends read like one ending lines with
    // '\n'.
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from where it stopped; an
        // interrupted call is retried, and a write of zero bytes or any other failure gives false.
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += size_t(wrote);
    }
    return true;
}

}  // namespace

std::string formatUtcTime(int64_t seconds) {
    std::time_t t = std::time_t(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool parseUtcTime(std::string_view text, int64_t& seconds) {
    // Twenty characters is exactly the YYYY-MM-DDTHH:MM:SSZ form; the %Nd conversions below would
    // also accept fewer digits or a sign.
    if (text.size() != 20) return false;
    std::string copy(text);
    std::tm parts{};
    char end = 0;
    int fields =
        std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &end);
    // The %c after the seconds must be read and must be 'Z', so a time without its zone letter
    // gives six fields and fails.
    if (fields != 7 || end != 'Z') return false;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    int64_t value = int64_t(timegm(&parts));
    // timegm normalises a 31st of February into March: only a real time reads back the same.
    if (formatUtcTime(value) != copy) return false;
    seconds = value;
    return true;
}

std::string banLine(const Ban& ban) {
    std::string line = ban.range.toString() + " ";
    // kForever is 0 and is written as "forever", never as a time.
    line += ban.expires == kForever ? std::string("forever") : formatUtcTime(ban.expires);
    if (!ban.reason.empty()) line += " " + ban.reason;
    return line;
}

bool parseBanLine(std::string_view line, Ban& ban, std::string& why) {
    std::string_view rest = line;
    std::string_view address = nextWord(rest);
    std::string_view until = nextWord(rest);
    Ban read;
    if (!AddressRange::parse(address, read.range)) {
        why = "bad address '" + std::string(address) + "'";
        return false;
    }
    if (until == "forever") {
        read.expires = kForever;
    } else if (!parseUtcTime(until, read.expires) || read.expires == kForever) {
        why = until.empty() ? std::string("no end time (forever or like 2027-01-09T18:00:00Z)")
                            : "bad end time '" + std::string(until) +
                                  "' (forever or like 2027-01-09T18:00:00Z)";
        return false;
    }
    // Players read it and admins list it: nothing in it may steer a terminal.
    read.reason = printableUtf8(trimmed(rest));
    // ban is touched only on success; on any failure it keeps what it held.
    ban = std::move(read);
    return true;
}

void readBanFile(const std::string& path, int64_t now, BanList& bans,
                 std::vector<std::string>& problems) {
    // Cleared first, so a missing or unreadable file leaves an empty list.
    bans.clear();
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return;
    // A FIFO or a device would hold the server up, or never end.
    if (status.type() != std::filesystem::file_type::regular) {
        problems.push_back("cannot read " + path + ": not a regular file");
        return;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problems.push_back("cannot read " + path + ": " + std::strerror(errno));
        return;
    }
    std::string line;
    line.reserve(kMaxBanLine);
    size_t number = 0;
    for (;;) {
        // getline would hold a line of any length: read it in pieces instead.
        line.clear();
        bool tooLong = false, ended = false;
        // get fails at the end of the file or on a read error, which sets ended. Past kMaxBanLine
        // bytes the rest of the line is still consumed up to its newline, but not kept.
        for (char c; !(ended = !file.get(c)) && c != '\n';) {
            if (line.size() < kMaxBanLine) {
                line += c;
            } else {
                tooLong = true;
            }
        }
        // Only the end of the file with nothing read stops here; a last line without a newline is
        // still parsed below.
        if (ended && line.empty() && !tooLong) break;
        ++number;
        std::string where = path + " line " + std::to_string(number) + ": ";
        std::string_view text = trimmed(line);
        if (tooLong) {
            problems.push_back(where + "longer than " + std::to_string(kMaxBanLine) + " bytes");
        } else if (!text.empty() && text.front() != '#') {
            Ban ban;
            std::string why;
            if (!parseBanLine(text, ban, why)) {
                problems.push_back(where + why);
            } else if (!ban.expiredAt(now) && !bans.add(std::move(ban))) {
                problems.push_back(where + "more than " + std::to_string(kMaxBans) +
                                   " bans; the rest of the file is not read");
                return;
            }
        }
        if (ended) break;
    }
}

bool writeBanFile(const std::string& path, const BanList& bans, std::string& error) {
    std::string text = kHeader;
    for (const Ban& ban : bans.entries()) text += banLine(ban) + "\n";
    // The temporary sits beside path so that the rename stays within one file system.
    std::string temporary = path + ".tmp";
    // The addresses of players are theirs: only the server's user reads them.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // Flushed to the disk before the rename, so a crash never leaves an empty list.
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // close may change errno, so the reason of a failed write or fsync is kept first.
    int savedErrno = errno;
    ::close(fd);
    if (!written) {
        error = "cannot write " + temporary + ": " + std::strerror(savedErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    // rename replaces path in one step: a reader sees either the old file or the new one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
