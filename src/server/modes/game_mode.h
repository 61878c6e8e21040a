#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/map/map_def.h"

class GameServer;
struct ServerPlayer;

// The rules that differ between kinds of match. The server calls these hooks at
// fixed points and otherwise knows nothing about scoring.
class GameMode {
  public:
    virtual ~GameMode() = default;
    virtual void onMatchStart(GameServer& server);
    virtual void onPlayerJoin(GameServer& server, ServerPlayer& player);
    virtual void onPlayerLeave(GameServer& server, ServerPlayer& player);
    virtual bool canDamage(GameServer& server, const ServerPlayer& attacker,
                           const ServerPlayer& victim);
    virtual void onPlayerKilled(GameServer& server, ServerPlayer& victim, ServerPlayer* killer,
                                bool headshot);
    virtual MapSpawn chooseSpawn(GameServer& server, const ServerPlayer& player);
    virtual void onTick(GameServer& server, float dt);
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

// Registers "ffa"; safe to call more than once.
void registerBuiltinModes();
