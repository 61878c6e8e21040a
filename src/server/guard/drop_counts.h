#pragma once

// What the server refused to strangers without an answer, counted for the
// metrics. The tick thread is the only writer; any thread may read.

#include <atomic>
#include <cstdint>

struct DropCounts {
    std::atomic<uint64_t> helloRateLimited{0};   // hellos over their address's limit
    std::atomic<uint64_t> queryRateLimited{0};   // queries over their address's limit
    std::atomic<uint64_t> queryTotalLimited{0};  // queries over the limit of all together
    std::atomic<uint64_t> neverAnswered{0};      // connections dropped that never answered

    // Rate-limited datagrams of every kind together.
    uint64_t rateLimited() const {
        return helloRateLimited.load(std::memory_order_relaxed) +
               queryRateLimited.load(std::memory_order_relaxed) +
               queryTotalLimited.load(std::memory_order_relaxed);
    }
};

// One writer: a plain load and store, without the cost of a locked increment.
inline void countDrop(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
