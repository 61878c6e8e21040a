#include "server/guard/token_bucket.h"

#include <algorithm>

double TokenBucket::level(const RateLimit& limit, double now) const {
    if (tokens < 0) return limit.burst;
    // A clock that went back (it never should) refills nothing rather than draining.
    double elapsed = std::max(0.0, now - last);
    return std::min(limit.burst, tokens + elapsed * limit.rate);
}

bool TokenBucket::take(const RateLimit& limit, double now) {
    tokens = level(limit, now);
    last = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

AddressBuckets::AddressBuckets(RateLimit limit, uint32_t salt)
    : limit_(limit), salt_(salt), entries_(kSets * kWays) {}

bool AddressBuckets::take(uint32_t ip, double now) {
    return find(ip, now).bucket.take(limit_, now);
}

AddressBuckets::Entry& AddressBuckets::find(uint32_t ip, double now) {
    // Multiplicative hashing: the top bits of the product mix every bit of the key.
    uint32_t hash = (ip ^ salt_) * 0x9E3779B1u;
    static_assert(kSets == 1024, "the set index is the top 10 bits of the hash");
    Entry* set = &entries_[size_t(hash >> 22) * kWays];

    // The bucket to give up: a free one, else one that has refilled, else the
    // one unheard of the longest.
    auto worth = [&](const Entry& e) {
        if (!e.used) return 0;
        return e.bucket.level(limit_, now) >= limit_.burst ? 1 : 2;
    };
    Entry* victim = nullptr;
    int victimWorth = 3;
    for (size_t way = 0; way < kWays; ++way) {
        Entry& e = set[way];
        if (e.used && e.ip == ip) return e;
        int w = worth(e);
        if (w < victimWorth || (w == victimWorth && e.bucket.last < victim->bucket.last)) {
            victim = &e;
            victimWorth = w;
        }
    }
    *victim = Entry{ip, true, TokenBucket{}};
    return *victim;
}
