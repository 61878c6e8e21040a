#pragma once

// What the core asks of the bots: it owns this interface, the bots beside the
// core implement it. The core moves each living bot's body by what the driver
// says, in slot order, every tick of a match.

#include <cstdint>

#include "shared/math/vec3.h"

class GameServer;
struct ServerPlayer;

// Where a bot's body is after one step.
struct BotPose {
    math::vec3 position;
    float yaw = 0;
    uint8_t stateFlags = 0;  // the movement bits, as a client reports them
};

class BotDriver {
  public:
    virtual ~BotDriver() = default;
    // Prepares the driver of the bot's slot; called at every spawn of a bot,
    // after its position and yaw are set.
    virtual void onSpawn(const ServerPlayer& bot) = 0;
    // One step of a living bot in the server's map.
    virtual BotPose drive(const ServerPlayer& bot, const GameServer& server, float dt) = 0;
};
