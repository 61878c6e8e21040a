// The default rules of a match and the registry of modes by name.

#include "server/core/game_mode.h"

#include "server/core/game_server.h"

void GameMode::onMatchStart(GameServer&) {}

// chooseSpawn is virtual, so a mode that overrides it also moves where newcomers appear.
void GameMode::onPlayerJoin(GameServer& server, const ServerPlayer& player) {
    server.spawn(player, chooseSpawn(server, player));
}

void GameMode::onPlayerLeave(GameServer&, const ServerPlayer&) {}

bool GameMode::canDamage(const GameServer&, const ServerPlayer&, const ServerPlayer&) const {
    return true;
}

// The killer and the headshot are ignored here; the default only respawns the victim, and scoring
// is left to the modes.
void GameMode::onPlayerKilled(GameServer& server, const ServerPlayer& victim, const ServerPlayer*,
                              bool) {
    server.respawnAfter(victim, kRespawnDelay);
}

MapSpawn GameMode::chooseSpawn(const GameServer& server, const ServerPlayer& player) const {
    return server.farthestSpawn(player);
}

void GameMode::onTick(GameServer&, float) {}

void GameMode::onTimeUp(GameServer& server) {
    const ServerPlayer* top = server.leader();
    // With no leader the winner is kNoPlayer, which makes the match a draw.
    server.endMatch(top ? top->id : kNoPlayer, kIntermissionSeconds);
}

std::map<std::string, GameModes::Factory>& GameModes::registry() {
    // A function-local static is built on its first use, so add works even when it is called
    // during other files' static initialisation.
    static std::map<std::string, Factory> table;
    return table;
}

void GameModes::add(const std::string& name, Factory factory) {
    // A name that is already registered has its factory replaced.
    registry()[name] = std::move(factory);
}

void GameModes::remove(const std::string& name) {
    registry().erase(name);
}

std::unique_ptr<GameMode> GameModes::create(const std::string& name) {
    auto found = registry().find(name);
    // An unknown name gives null, which the caller must check.
    if (found == registry().end()) return nullptr;
    return found->second();
}

std::vector<std::string> GameModes::names() {
    std::vector<std::string> list;
    // The names come out sorted, because std::map keeps its keys in order.
    for (const auto& entry : registry()) list.push_back(entry.first);
    return list;
}
