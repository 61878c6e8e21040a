#pragma once

#include <cstdint>

#include "server/core/game_mode.h"

// Every player for themself: a kill scores a point, a death without a killer
// (a fall, or one's own shot) costs one, and the first to the limit wins.
class FreeForAll : public GameMode {
  public:
    ~FreeForAll() override = default;
    void onMatchStart(GameServer& server) override;
    void onPlayerKilled(GameServer& server, const ServerPlayer& victim, const ServerPlayer* killer,
                        bool headshot) override;

    int32_t fragLimit = 30;
    float timeLimit = 600;
};

// Registers the built-in modes ("ffa"); safe to call more than once.
void registerBuiltinModes();
