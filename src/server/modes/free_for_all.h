#pragma once

#include <cstdint>

#include "server/modes/game_mode.h"

// Every player for themself: a kill scores a point, a death without a killer
// (a fall, or one's own shot) costs one, and the first to the limit wins.
class FreeForAll : public GameMode {
  public:
    ~FreeForAll() override = default;
    void onMatchStart(GameServer& server) override;
    void onPlayerKilled(GameServer& server, ServerPlayer& victim, ServerPlayer* killer,
                        bool headshot) override;

    int32_t fragLimit = 30;
    float timeLimit = 600;
};
