#pragma once

// The addresses the admin has banned: single IPv4 addresses and prefixes, each
// until a time or for ever, with a reason. Looking an address up costs one hash
// lookup per prefix length in use, so checking every hello and query stays cheap
// however many bans there are.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An IPv4 address and the number of its leading bits that count: 1.2.3.4 is
// 1.2.3.4/32, 10.0.0.0/8 covers every address that starts with 10.
struct AddressRange {
    uint32_t network = 0;  // host byte order, bits past the prefix cleared
    uint8_t bits = 32;

    // "a.b.c.d" or "a.b.c.d/BITS" with BITS 0 to 32, decimal octets 0 to 255.
    // Address bits past the prefix are cleared (10.1.2.3/8 is 10.0.0.0/8). False,
    // out unchanged, for anything else.
    static bool parse(std::string_view text, AddressRange& out);

    bool contains(uint32_t ip) const { return (ip & mask()) == network; }
    uint32_t mask() const { return bits == 0 ? 0 : ~uint32_t(0) << (32 - bits); }
    // "a.b.c.d" for a single address, "a.b.c.d/BITS" for a prefix.
    std::string toString() const;

    bool operator==(const AddressRange&) const = default;
};

// Seconds since 1970 (UTC); bans outlive the process, so they count in wall time.
int64_t wallClockNow();

struct Ban {
    AddressRange range;
    int64_t expires = 0;  // wall-clock seconds; 0 (kForever) for no end
    std::string reason;

    bool expiredAt(int64_t now) const { return expires != 0 && expires <= now; }
};

// More would only mean a mistake or a script gone wrong; the file and the
// command both refuse past it.
constexpr size_t kMaxBans = 4096;

class BanList {
  public:
    // Adds the ban, or replaces the one of the same range. False when the list
    // already holds kMaxBans others.
    bool add(Ban ban);
    // False when no ban has exactly this range.
    bool remove(const AddressRange& range);
    // The ban that covers ip and has not expired at now, the longest prefix first;
    // null when there is none.
    const Ban* find(uint32_t ip, int64_t now) const;
    // Removes the bans expired at now; returns how many went.
    size_t dropExpired(int64_t now);
    void clear();

    // In the order they were added.
    const std::vector<Ban>& entries() const { return bans_; }

  private:
    static uint64_t key(const AddressRange& range) {
        return uint64_t(range.bits) << 32 | range.network;
    }
    void reindex();

    std::vector<Ban> bans_;
    std::unordered_map<uint64_t, size_t> index_;  // key of a range -> its place in bans_
    uint64_t lengths_ = 0;                        // bit b set: some ban has a /b prefix
};
