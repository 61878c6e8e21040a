#pragma once

// Where every player was in the snapshots of the last second, so that a shot
// can be judged against the world the shooter saw. Each slot keeps a fixed ring
// of entries: recording and looking up allocate nothing. A slot's history is
// cut when its player respawns or the slot changes hands, so no lookup reaches
// a place held in an earlier life.

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/math/vec3.h"
#include "shared/net/protocol.h"

// What a hit check reads of a player at one snapshot.
struct PastPlayer {
    uint32_t time = 0;  // the snapshot's time, milliseconds of server time
    math::vec3 position;
    bool alive = false;
};

class PositionHistory {
  public:
    // Snapshots go out 30 times a second: 32 entries hold a little over a second.
    static constexpr size_t kEntries = 32;

    // Adds what the slot showed in the snapshot of that time.
    void record(size_t slot, const PastPlayer& entry);
    // Forgets the slot's history: a respawn or a new player in the slot.
    void cut(size_t slot);
    // The slot's newest entry at or before time, judged relative to now so
    // the millisecond clock may wrap; null when the kept history does not
    // reach back that far.
    const PastPlayer* at(size_t slot, uint32_t time, uint32_t now) const;

  private:
    struct Ring {
        std::array<PastPlayer, kEntries> entries{};
        size_t next = 0;   // where the next entry goes
        size_t count = 0;  // entries kept, at most kEntries
    };
    std::array<Ring, net::kMaxPlayers> rings_{};
};
