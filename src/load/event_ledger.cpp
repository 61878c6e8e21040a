/*
 * Implements EventLedger. receive keeps each player's first copy of every event id, along with a
 * digest of its content. settle compares the players' copies up to the id every active, joined
 * player has passed, counts missing and conflicting ids, then drops them. A player's settled mark
 * only rises, and ids at or below it are ignored on arrival.
 */
#include "load/event_ledger.h"

#include <algorithm>

#include "shared/net/byte_buffer.h"

namespace {

// FNV-1a over the event's wire bytes without its id.
uint64_t digestOf(const net::Event& event) {
    // The id is zeroed on a copy so the digest covers the event's content alone.
    net::Event copy = event;
    copy.id = 0;
    ByteWriter w;
    copy.write(w);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : w.data) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

}  // namespace

size_t EventLedger::addPlayer() {
    players_.emplace_back();
    return players_.size() - 1;
}

void EventLedger::joined(size_t player, uint8_t slot, uint32_t joinEvent) {
    Player& p = players_[player];
    p.joined = true;
    p.slot = slot;
    p.joinEvent = joinEvent;
}

void EventLedger::leave(size_t player) {
    players_[player].active = false;
}

bool EventLedger::receive(size_t player, const net::Event& event) {
    Player& p = players_[player];
    // Settled or forgotten ids count neither as delivered nor as conflicts.
    if (event.id <= p.settled) return false;
    Seen seen{event.kind, event.who, digestOf(event)};
    auto [at, added] = p.seen.emplace(event.id, seen);
    if (!added) {
        if (at->second.digest != seen.digest) ++conflicting;
        return false;
    }
    // Example: after ids 5 and 7, a first copy of 6 counts as late.
    if (event.id < p.highest) ++late;
    p.highest = std::max(p.highest, event.id);
    ++delivered;
    // Dropping the smallest id raises settled to it, so a later copy of that id is rejected above.
    if (p.seen.size() > kMaxUnsettled) {
        p.settled = p.seen.begin()->first;
        p.seen.erase(p.seen.begin());
    }
    return true;
}

void EventLedger::settle() {
    uint32_t upTo = UINT32_MAX;
    bool anyone = false;
    for (const Player& p : players_) {
        if (!p.active) continue;
        // Any active player that has not joined stops the whole settle, since the ids owed to it
        // are not yet known.
        if (!p.joined) return;
        // upTo is the least highest id over the checked players: highest 40, 35 and 52 give 35.
        upTo = std::min(upTo, p.highest);
        anyone = true;
    }
    if (!anyone) return;

    // Every copy of one id, whoever got it, must be the same event.
    std::map<uint32_t, Seen> all;
    for (const Player& p : players_) {
        if (!p.active) continue;
        for (const auto& [id, s] : p.seen) {
            if (id > upTo) break;
            auto [at, added] = all.emplace(id, s);
            if (!added && at->second.digest != s.digest) ++conflicting;
        }
    }
    for (Player& p : players_) {
        if (!p.active) continue;
        for (const auto& [id, event] : all) {
            // Ids already settled for this player, or queued before its join message, are not owed
            // to it.
            if (id <= p.settled || id < p.joinEvent) continue;
            bool has = p.seen.count(id) != 0;
            bool ownShot = event.kind == uint8_t(net::EventKind::Shot) && event.who == p.slot;
            if (!has && !ownShot) ++lost;
        }
        // Only ids up to upTo are forgotten; newer ones wait for the next settle.
        p.seen.erase(p.seen.begin(), p.seen.upper_bound(upTo));
        p.settled = std::max(p.settled, upTo);
    }
}
