#pragma once

// The rules that differ between kinds of match, as the core calls them: the
// interface and its default rules live here, the modes beside the core
// implement it and see the server through game_server.h.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/map/map_def.h"

class GameServer;
struct ServerPlayer;

// The server calls these hooks at fixed points and otherwise knows nothing
// about scoring. The defaults are the rules every mode starts from.
class GameMode {
  public:
    virtual ~GameMode() = default;
    virtual void onMatchStart(GameServer& server);
    // Spawns the newcomer at once.
    virtual void onPlayerJoin(GameServer& server, const ServerPlayer& player);
    virtual void onPlayerLeave(GameServer& server, const ServerPlayer& player);
    virtual bool canDamage(const GameServer& server, const ServerPlayer& attacker,
                           const ServerPlayer& victim) const;
    // Respawns the victim after kRespawnDelay.
    virtual void onPlayerKilled(GameServer& server, const ServerPlayer& victim,
                                const ServerPlayer* killer, bool headshot);
    // The spawn point farthest from the nearest opponent.
    virtual MapSpawn chooseSpawn(const GameServer& server, const ServerPlayer& player) const;
    virtual void onTick(GameServer& server, float dt);
    // Ends the match with the leader as the winner, or a draw.
    virtual void onTimeUp(GameServer& server);
};

// Modes by name, so --mode can pick one.
struct GameModes {
    using Factory = std::function<std::unique_ptr<GameMode>()>;

    static void add(const std::string& name, Factory factory);
    // Takes a mode out again; unknown names are ignored.
    static void remove(const std::string& name);
    static std::unique_ptr<GameMode> create(const std::string& name);
    static std::vector<std::string> names();

  private:
    static std::map<std::string, Factory>& registry();
};
