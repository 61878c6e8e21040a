#pragma once

// Rate limits for what strangers may ask of the server: a token bucket, and a
// bounded table of buckets keyed by source IPv4 address. Times are seconds on
// the caller's clock (the server's own time).

#include <cstddef>
#include <cstdint>
#include <vector>

// So many events a second on average, and bursts of up to `burst` at once.
struct RateLimit {
    double rate = 0;
    double burst = 0;
};

constexpr RateLimit kHelloLimit{5, 10};            // hellos per source address
constexpr RateLimit kQueryLimit{5, 10};            // queries per source address
constexpr RateLimit kTotalQueryLimit{2000, 2000};  // queries from everyone together

// Starts full. Refills at the limit's rate up to its burst; each event takes a token.
struct TokenBucket {
    double tokens = -1;  // negative: never used, counts as full
    double last = 0;     // when tokens was last brought up to date

    // Takes a token if there is one: true when the event is within the limit.
    bool take(const RateLimit& limit, double now);
    // Tokens the bucket holds at `now`, without taking any.
    double level(const RateLimit& limit, double now) const;
};

// One bucket per source address, in a table of fixed size, so a flood from
// any number of spoofed addresses costs no more memory than a quiet day. The
// table is set-associative; an address that finds no room in its set takes the
// bucket of one that has refilled (it has nothing to remember), else of the
// one unheard of the longest. An address that loses its bucket comes back
// with a full one, which costs at most one burst.
class AddressBuckets {
  public:
    static constexpr size_t kSets = 1024;
    static constexpr size_t kWays = 8;

    // salt scatters addresses over the sets, so that a sender cannot choose
    // addresses that fall into one set without knowing it.
    AddressBuckets(RateLimit limit, uint32_t salt);

    // Takes a token from the address's bucket: true when within the limit.
    bool take(uint32_t ip, double now);

  private:
    struct Entry {
        uint32_t ip = 0;
        bool used = false;
        TokenBucket bucket;
    };
    Entry& find(uint32_t ip, double now);

    RateLimit limit_;
    uint32_t salt_;
    std::vector<Entry> entries_;  // kSets rows of kWays
};
