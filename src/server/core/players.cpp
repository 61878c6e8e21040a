// The player table: slots, bots, spawning, damage and server messages.

#include <algorithm>

#include "server/core/game_server.h"

namespace server_detail {
const char* const kBotNames[kMaxPlayers] = {
    "Bolt",  "Nova", "Pixel", "Rook", "Vex",  "Juno", "Kilo",  "Mako",   "Onyx",  "Zed",   "Echo",
    "Flux",  "Gram", "Hex",   "Iris", "Lux",  "Ajax", "Brisk", "Cinder", "Dash",  "Ember", "Fable",
    "Glint", "Halo", "Ion",   "Jinx", "Kite", "Lynx", "Moss",  "Nyx",    "Orbit", "Pike",
};
}  // namespace server_detail

namespace {

constexpr float kNobodyNear = 1'000'000'000.0f;
constexpr uint64_t kTickHash = 2654435761u;
constexpr uint64_t kSpawnHash = 40503;
constexpr float kJitterStep = 0.004f;

}  // namespace

void GameServer::resetSlot(ServerPlayer& player) {
    uint8_t id = player.id;
    player = ServerPlayer();
    player.id = id;
}

ServerPlayer* GameServer::freeSlot() {
    for (ServerPlayer& p : players) {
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
    mode->onPlayerJoin(*this, *slot);
}

void GameServer::removePlayer(ServerPlayer& player, const std::string& reason) {
    mode->onPlayerLeave(*this, player);
    if (!player.bot) message(player.name + " " + reason);
    resetSlot(player);
}

void GameServer::spawn(ServerPlayer& player, const MapSpawn& point) {
    player.alive = true;
    player.health = kFullHealth;
    player.position = point.position;
    player.yaw = point.yaw;
    player.pitch = 0;
    player.stateFlags = 0;
    player.respawnTimer = -1;
    if (player.bot) bots.onSpawn(player);

    net::Event event;
    event.kind = uint8_t(net::EventKind::Spawn);
    event.who = player.id;
    event.origin = point.position;
    event.value = point.yaw;
    pushEvent(event);
    if (Client* client = clientOf(player)) client->spawnEvent = nextEvent - 1;
}

MapSpawn GameServer::farthestSpawn(const ServerPlayer& player) const {
    // Maps in play always have a spawn; an empty list only arises in a
    // hand-built server, where the origin is the one sensible answer.
    if (map.spawns.empty()) return MapSpawn{};
    uint64_t seed = tick * kTickHash;
    float best = -1;
    const MapSpawn* pick = &map.spawns.front();
    for (size_t i = 0; i < map.spawns.size(); ++i) {
        const MapSpawn& point = map.spawns[i];
        float nearest = kNobodyNear;
        for (const ServerPlayer& other : players) {
            if (!other.active || !other.alive || other.id == player.id) continue;
            nearest = std::min(nearest, math::distance(other.position, point.position));
        }
        // A small per-tick jitter varies the choice among equally distant points.
        float jitter = float((uint64_t(i) * kSpawnHash + seed) % 1000) * kJitterStep;
        float score = nearest + jitter;
        if (score > best) {
            best = score;
            pick = &point;
        }
    }
    return *pick;
}

void GameServer::respawnAfter(ServerPlayer& player, float seconds) {
    player.respawnTimer = seconds < 0 ? 0 : seconds;
}

void GameServer::damage(ServerPlayer& victim, ServerPlayer* attacker, int32_t amount,
                        bool headshot) {
    if (!victim.active || !victim.alive || intermission || amount <= 0) return;
    bool hostile = attacker && attacker != &victim;
    if (hostile && !mode->canDamage(*this, *attacker, victim)) return;

    victim.health -= amount;
    bool killed = victim.health <= 0;

    net::Event event;
    event.kind = uint8_t(net::EventKind::Hit);
    event.who = attacker ? attacker->id : kNoPlayer;
    event.what = victim.id;
    event.amount = uint8_t(std::min(amount, 255));
    event.flags = uint8_t((headshot ? 1 : 0) | (killed ? 2 : 0));
    pushEvent(event);

    if (!killed) return;
    victim.deaths += 1;
    victim.alive = false;
    victim.health = 0;
    if (hostile) attacker->kills += 1;
    mode->onPlayerKilled(*this, victim, attacker, headshot);
}

ServerPlayer* GameServer::leader() {
    ServerPlayer* top = nullptr;
    bool tie = false;
    for (ServerPlayer& p : players) {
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
