#pragma once

// Checks that game events reach every simulated player once each. Snapshots
// repeat an event until it is acknowledged, so a player sees most events many
// times: the id tells repeats apart, and every copy of one id must carry the
// same event. An event is owed to every player that had joined when it was
// queued (its own join message comes first), except a shot to its shooter; a
// player that got a later event but not an owed one has lost it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "shared/net/protocol.h"

class EventLedger {
  public:
    // Registers a player and returns its index.
    size_t addPlayer();

    // The player's slot and the id of its own join message, from which on every
    // event is owed to it.
    void joined(size_t player, uint8_t slot, uint32_t joinEvent);
    // A player that has failed is no longer checked or waited for.
    void leave(size_t player);

    // One event as a snapshot carried it; true when the player had not seen its id.
    bool receive(size_t player, const net::Event& event);

    // The highest event id the player has received: what its states acknowledge.
    uint32_t highest(size_t player) const { return players_[player].highest; }
    // How many ids the player holds unsettled.
    size_t unsettled(size_t player) const { return players_[player].seen.size(); }

    // Compares what the players have received up to the highest id that every
    // joined player has passed, counts what is missing or conflicting, and
    // forgets it, so memory stays bounded over a long run. Waits while a
    // player registered has not joined yet.
    void settle();

    uint64_t delivered = 0;    // events handed on once each, all players together
    uint64_t lost = 0;         // owed to a player that got later events but not this one
    uint64_t conflicting = 0;  // one id carrying two different events
    uint64_t late = 0;         // first seen after a later id (an older event skipped before)

    // Ids a player keeps unsettled at most: a server that floods events while a player
    // still waits for its join message must not grow the ledger without end. Past it, the
    // oldest ids are forgotten unchecked.
    static constexpr size_t kMaxUnsettled = 1 << 16;

  private:
    struct Seen {
        uint8_t kind = 0;
        uint8_t who = 0;
        uint64_t digest = 0;
    };
    struct Player {
        bool joined = false;
        bool active = true;
        uint8_t slot = 0;
        uint32_t joinEvent = 0;
        uint32_t highest = 0;
        uint32_t settled = 0;           // ids at or below are checked and forgotten
        std::map<uint32_t, Seen> seen;  // ids above settled: an insert costs log n, in any order
    };

    std::vector<Player> players_;
};
