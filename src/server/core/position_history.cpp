/*
 * Each slot's ring overwrites its oldest entry once it is full. A lookup walks the ring backwards
 * from the newest entry, over only the kept count, so a cut needs nothing more than a zero count.
 */
#include "server/core/position_history.h"

void PositionHistory::record(size_t slot, const PastPlayer& entry) {
    Ring& ring = rings_[slot];
    ring.entries[ring.next] = entry;
    ring.next = (ring.next + 1) % kEntries;
    if (ring.count < kEntries) ++ring.count;
}

void PositionHistory::cut(size_t slot) {
    rings_[slot].count = 0;
}

const PastPlayer* PositionHistory::at(size_t slot, uint32_t time, uint32_t now) const {
    const Ring& ring = rings_[slot];
    // Ages rather than times: an age is what wraps least.
    uint32_t wanted = now - time;
    // Example: now 1000 and time 950 give wanted 50; with entries aged 10, 40 and 70, the one aged
    // 70 is returned.
    for (size_t i = 1; i <= ring.count; ++i) {
        const PastPlayer& entry = ring.entries[(ring.next + kEntries - i) % kEntries];
        if (now - entry.time >= wanted) return &entry;
    }
    return nullptr;
}
