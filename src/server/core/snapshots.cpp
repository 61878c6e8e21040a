// The three streams to clients: events (reliable, repeated in snapshots until
// acknowledged), snapshots at 30 Hz and the roster once a second.

#include <algorithm>
#include <cmath>

#include "server/clock/steady_clock.h"
#include "server/core/game_server.h"

namespace {

constexpr size_t kMaxEventsPerSnapshot = 255;

template <class T>
T clampTo(double value, double low, double high) {
    return T(std::clamp(value, low, high));
}

uint16_t clockSeconds(const MatchState& match) {
    if (match.intermission) return clampTo<uint16_t>(std::ceil(match.intermissionLeft), 0, 65535);
    return clampTo<uint16_t>(std::trunc(match.timeLeft), 0, 65535);
}

}  // namespace

void GameServer::pushEvent(net::Event event, const Client* except) {
    event.id = clients_.nextEvent++;
    for (Client& client : clients_.list) {
        if (&client != except) enqueue(client, event);
    }
}

void GameServer::queueEvent(Client& client, net::Event event) {
    event.id = clients_.nextEvent++;
    enqueue(client, event);
}

void GameServer::enqueue(Client& client, const net::Event& event) {
    std::deque<net::Event>& queue = client.events;
    if (queue.size() >= kEventQueueLimit) {
        // A client that stops acknowledging loses its oldest shot first.
        auto shot = std::find_if(queue.begin(), queue.end(), [](const net::Event& e) {
            return e.kind == uint8_t(net::EventKind::Shot);
        });
        queue.erase(shot != queue.end() ? shot : queue.begin());
    }
    queue.push_back(event);
    counters_.eventsQueued += 1;
}

void GameServer::sendSnapshots() {
    if (clients_.list.empty()) return;

    // The part every client shares is built once.
    net::Snapshot& s = snapshot_;
    s.time = uint32_t(uint64_t(time_ * 1000.0));
    s.intermission = match_.intermission ? 1 : 0;
    s.clock = clockSeconds(match_);
    s.scoreLimit = uint16_t(std::max(match_.scoreLimit, 0));
    s.mapRevision = map_.revision;
    s.candidates.clear();
    if (match_.intermission) {
        for (size_t i = 0; i < match_.candidates.size(); ++i) {
            uint8_t votes = 0;
            for (const ServerPlayer& p : players_) {
                if (p.active && !p.bot && p.vote == i) ++votes;
            }
            s.candidates.push_back({match_.candidates[i], votes});
        }
    }
    s.players.clear();
    for (const ServerPlayer& p : players_) {
        if (!p.active) continue;
        net::SnapshotPlayer& out = s.players.emplace_back();
        out.id = p.id;
        out.flags =
            uint8_t((p.stateFlags & net::kMovementFlagsMask) | (p.bot ? net::kSnapshotBotFlag : 0) |
                    (p.alive ? net::kSnapshotAliveFlag : 0));
        out.position = p.position;
        out.yaw = p.yaw;
        out.pitch = p.pitch;
        out.health = clampTo<uint8_t>(p.health, 0, 255);
        out.score = clampTo<int16_t>(p.score, -32768, 32767);
        out.kills = clampTo<uint16_t>(p.kills, 0, 65535);
        out.deaths = clampTo<uint16_t>(p.deaths, 0, 65535);
        out.weapon = p.weapon;
    }

    sharedState_.data.clear();
    net::writeHeader(sharedState_, net::Snapshot::kType);
    s.writeState(sharedState_);
    const std::vector<uint8_t>& shared = sharedState_.data;

    // Every client's packet goes into one buffer, so they leave in batched sends.
    // Each client holds a player slot, so one batch of kMaxPlayers takes them all.
    packet_.data.clear();
    size_t starts[kMaxPlayers];
    Datagram batch[kMaxPlayers];
    size_t count = 0;
    auto flush = [&] {
        // The buffer has stopped growing: now its addresses hold.
        for (size_t i = 0; i < count; ++i) batch[i].bytes = packet_.data.data() + starts[i];
        size_t sent = socket_.sendMany(batch, count);
        // A datagram that failed is rare; the count takes the first ones as sent.
        for (size_t i = 0; i < sent; ++i) countSent(batch[i].bytes, batch[i].size);
        counters_.snapshotsSent += sent;
        packet_.data.clear();
        count = 0;
    };
    int64_t now = steadyNanoseconds();
    for (Client& client : clients_.list) {
        // One that has not answered its welcome gets a snapshot a second, so a
        // spoofed hello draws little traffic to the address it names.
        if (!client.answered) {
            if (tick_ < client.nextSnapshotTick) continue;
            client.nextSnapshotTick = tick_ + kTicksPerUnansweredSnapshot;
        }
        if (count == kMaxPlayers) flush();
        size_t start = packet_.data.size();
        packet_.data.insert(packet_.data.end(), shared.begin(), shared.end());
        size_t eventCountAt = packet_.data.size();
        packet_.u8(0);
        // Events fill what the players and candidates leave of the budget, in
        // order; the first that does not fit ends the list.
        size_t events = 0;
        for (const net::Event& e : client.events) {
            if (events == kMaxEventsPerSnapshot) break;
            if (packet_.data.size() - start + e.measure() > kSnapshotBudget) break;
            e.write(packet_);
            ++events;
        }
        packet_.data[eventCountAt] = uint8_t(events);
        if (events > 0) timeSnapshot(client, client.events[events - 1].id, now);
        starts[count] = start;
        batch[count].address = client.address;
        batch[count].size = packet_.data.size() - start;
        ++count;
    }
    flush();
}

void GameServer::sendRoster() {
    if (clients_.list.empty()) return;
    // The roster record is kept, so its entries and names reuse their storage.
    roster_.players.resize(playerCount());
    auto entry = roster_.players.begin();
    for (const ServerPlayer& p : players_) {
        if (!p.active) continue;
        entry->id = p.id;
        entry->name = p.name;
        std::copy(p.look.begin(), p.look.end(), entry->look);
        ++entry;
    }
    // Written once, sent to each.
    packet_.data.clear();
    net::writePacket(packet_, roster_);
    // Names are for those who play: not for a connection that never answered.
    for (const Client& client : clients_.list) {
        if (client.answered) sendPacket(client.address);
    }
}
