#pragma once

// Bots: server-side players that roam the map as moving targets with the same
// movement model as a player body. They never aim or fire.

#include <array>
#include <cstdint>
#include <random>

#include "server/core/bot_driver.h"
#include "server/core/game_server.h"
#include "shared/math/vec3.h"
#include "shared/physics/movement.h"

class BotController : public BotDriver {
  public:
    // The driver of one bot's body.
    struct Bot {
        MoveState state;
        vec3 target;  // the point it walks to
        float yaw = 0;
        float retargetTimer = 0;  // seconds until a new target is picked
        float strafe = 0;         // -1, 0 or +1
        float strafeTimer = 0;    // seconds until the strafe is drawn again
        float jumpTimer = 2;      // seconds until the next hop
        float stuckTime = 0;      // seconds spent slower than 1 unit per second
        bool sprint = false;
    };

    static constexpr uint32_t kSeed = 24301;

    void onSpawn(const ServerPlayer& player) override;
    BotPose drive(const ServerPlayer& player, const GameServer& server, float dt) override;
    // A uniform float in [lo, hi).
    float random(float lo, float hi);
    // A new target near a random spawn point, and whether to sprint to it.
    void pickTarget(const GameServer& server, Bot& bot);

    std::array<Bot, kMaxPlayers> bots{};
    // Never reseeded, so bots repeat their paths from run to run.
    std::mt19937 rng{kSeed};

  private:
    // A uniform integer in [0, n - 1], n above 0.
    uint32_t uniformIndex(uint32_t n);
};
