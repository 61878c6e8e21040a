// The player table: slots, bots, spawning, damage and server messages.

#include <algorithm>

#include "server/core/game_server.h"

namespace server_detail {
// Indexed by slot id, one name per slot, so a bot's name follows from the slot it takes.
const char* const kBotNames[kMaxPlayers] = {
    "Bolt",  "Nova", "Pixel", "Rook", "Vex",  "Juno", "Kilo",  "Mako",   "Onyx",  "Zed",   "Echo",
    "Flux",  "Gram", "Hex",   "Iris", "Lux",  "Ajax", "Brisk", "Cinder", "Dash",  "Ember", "Fable",
    "Glint", "Halo", "Ion",   "Jinx", "Kite", "Lynx", "Moss",  "Nyx",    "Orbit", "Pike",
};
}  // namespace server_detail

namespace {

// Stands for no living player near. With no other living player, every spawn scores this and the
// jitter alone decides.
constexpr float kNobodyNear = 1'000'000'000.0f;
// Multipliers that spread the tick and the spawn index over the jitter's 1000 steps.
constexpr uint64_t kTickHash = 2654435761u;
constexpr uint64_t kSpawnHash = 40503;
constexpr float kJitterStep = 0.004f;

}  // namespace

// Clears everything but the id, which the constructor set equal to the slot's index. It also
// forgets the slot's position history, so no rewind reaches the previous occupant.
void GameServer::resetSlot(ServerPlayer& player) {
    uint8_t id = player.id;
    player = ServerPlayer();
    player.id = id;
    history_.cut(id);
}

ServerPlayer* GameServer::freeSlot() {
    for (ServerPlayer& p : players_) {
        if (!p.active) return &p;
    }
    return nullptr;
}

void GameServer::addBot() {
    ServerPlayer* slot = freeSlot();
    if (!slot) return;
    resetSlot(*slot);
    slot->active = true;
    slot->bot = true;
    slot->name = std::string("[BOT] ") + server_detail::kBotNames[slot->id];
    slot->look = {255, 255, 255};
    mode_->onPlayerJoin(*this, *slot);
}

void GameServer::removePlayer(const ServerPlayer& player, const std::string& reason) {
    // The mode hears of the departure while the slot still holds the player's data; bots leave
    // without a message.
    mode_->onPlayerLeave(*this, player);
    if (!player.bot) message(player.name + " " + reason);
    resetSlot(slot(player));
}

void GameServer::spawn(const ServerPlayer& spawned, const MapSpawn& point) {
    ServerPlayer& player = slot(spawned);
    player.alive = true;
    player.health = kFullHealth;
    player.position = point.position;
    player.yaw = point.yaw;
    player.pitch = 0;
    player.stateFlags = 0;
    player.respawnTimer = -1;
    if (player.bot) bots_->onSpawn(player);

    net::Event event;
    event.kind = uint8_t(net::EventKind::Spawn);
    event.who = player.id;
    event.origin = point.position;
    event.value = point.yaw;
    pushEvent(event);
    // The move to the spawn point is a teleport. The rewind history and the movement track both
    // restart here, so neither a shot check nor the movement check treats it as travel.
    history_.cut(player.id);
    if (Client* client = clientOf(player)) {
        // Read right after pushEvent, so it reflects the event counter as the spawn's push left
        // it.
        client->spawnEvent = clients_.nextEvent - 1;
        restartTrack(client->movement.track, player.position, time_);
    }
}

MapSpawn GameServer::farthestSpawn(const ServerPlayer& player) const {
    // Maps in play always have a spawn; an empty list only arises in a
    // hand-built server, where the origin is the one sensible answer.
    if (map_.def.spawns.empty()) return MapSpawn{};
    uint64_t seed = tick_ * kTickHash;
    // Scores are never negative, so the first spawn always beats -1. Later spawns must score
    // strictly higher, so ties keep the earlier point.
    float best = -1;
    const MapSpawn* pick = &map_.def.spawns.front();
    for (size_t i = 0; i < map_.def.spawns.size(); ++i) {
        const MapSpawn& point = map_.def.spawns[i];
        float nearest = kNobodyNear;
        for (const ServerPlayer& other : players_) {
            if (!other.active || !other.alive || other.id == player.id) continue;
            nearest = std::min(nearest, math::distance(other.position, point.position));
        }
        // A small per-tick jitter varies the choice among equally distant points.
        float jitter = float((uint64_t(i) * kSpawnHash + seed) % 1000) * kJitterStep;
        // Example: at tick 0 the seed is 0, so spawn 2 gets (2 × 40503) % 1000 = 6 steps, 0.024
        // units. Jitter never exceeds 999 × 0.004 = 3.996 units.
        float score = nearest + jitter;
        if (score > best) {
            best = score;
            pick = &point;
        }
    }
    return *pick;
}

void GameServer::respawnAfter(const ServerPlayer& player, float seconds) {
    // A negative delay becomes 0, which update still counts down, so the spawn happens on the next
    // tick.
    slot(player).respawnTimer = seconds < 0 ? 0 : seconds;
}

void GameServer::addScore(const ServerPlayer& player, int32_t points) {
    slot(player).score += points;
}

void GameServer::damage(const ServerPlayer& hit, const ServerPlayer* attacker, int32_t amount,
                        bool headshot) {
    ServerPlayer& victim = slot(hit);
    // Nothing happens to a free slot or a dead body, during an intermission, or for an amount of
    // zero or less.
    if (!victim.active || !victim.alive || match_.intermission || amount <= 0) return;
    // Damage from the world (null attacker) or from oneself skips the mode's check and earns no
    // kill.
    bool hostile = attacker && attacker != &victim;
    if (hostile && !mode_->canDamage(*this, *attacker, victim)) return;

    victim.health -= amount;
    bool killed = victim.health <= 0;

    net::Event event;
    event.kind = uint8_t(net::EventKind::Hit);
    event.who = attacker ? attacker->id : kNoPlayer;
    event.what = victim.id;
    // The event's amount is one byte, so a larger hit shows as 255 while health still drops by the
    // full amount.
    event.amount = uint8_t(std::min(amount, 255));
    event.flags = uint8_t((headshot ? net::kHitHeadshot : 0) | (killed ? net::kHitKilled : 0));
    pushEvent(event);

    if (!killed) return;
    victim.deaths += 1;
    victim.alive = false;
    // Health is pinned at 0 so an overkill never reports a negative value.
    victim.health = 0;
    if (hostile) slot(*attacker).kills += 1;
    mode_->onPlayerKilled(*this, victim, attacker, headshot);
}

const ServerPlayer* GameServer::leader() const {
    const ServerPlayer* top = nullptr;
    bool tie = false;
    // Example: scores 7, 5, 7 give a tie and null. Scores 5, 5, 7 give the 7, since a higher score
    // clears the tie.
    for (const ServerPlayer& p : players_) {
        if (!p.active) continue;
        if (!top || p.score > top->score) {
            top = &p;
            tie = false;
        } else if (p.score == top->score) {
            tie = true;
        }
    }
    return tie ? nullptr : top;
}

void GameServer::message(const std::string& text) {
    net::Event event;
    event.kind = uint8_t(net::EventKind::Message);
    event.text = text;
    pushEvent(event);
    log(text);
}
