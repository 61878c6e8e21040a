#pragma once

// Bots: server-side players that roam the map as moving targets with the same
// movement model as a player body. They never aim or fire.

#include <array>
#include <cstdint>
#include <random>

#include "shared/math/vec3.h"
#include "shared/physics/movement.h"

class GameServer;
struct ServerPlayer;

class BotController {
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

    // Prepares the driver of the player's slot; called at every spawn of a bot,
    // after its position and yaw are set.
    void onSpawn(const ServerPlayer& player);
    // Drives every living bot of the server one step.
    void update(GameServer& server, float dt);
    // A uniform float in [lo, hi).
    float random(float lo, float hi);
    // A new target near a random spawn point, and whether to sprint to it.
    void pickTarget(const GameServer& server, Bot& bot);

    std::array<Bot, 32> bots{};
    // Never reseeded, so bots repeat their paths from run to run.
    std::mt19937 rng{kSeed};

  private:
    // A uniform integer in [0, n - 1], n above 0.
    uint32_t uniformIndex(uint32_t n);
};
