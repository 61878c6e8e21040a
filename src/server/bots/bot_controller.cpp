// Bots walk to targets near random spawn points, turning at most 300 degrees a
// second, strafing at random, and hopping now and then or when stuck.

#include "server/bots/bot_controller.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kRadiansToDegrees = 57.2957763671875f;
constexpr float kTurnRate = 300;  // degrees per second
constexpr float kWalkAngle = 60;  // beyond it the bot stands and turns
constexpr float kTargetReached = 2;
constexpr float kTargetSpread = 4;
constexpr float kStuckSpeed = 1;
constexpr float kStuckHop = 0.3f;
constexpr float kStuckRetarget = 1;
constexpr float kLargestBelowOne = 0.99999994f;
// Beyond this the heading is wrapped by division: a map may give any yaw, and
// stepping by 360 from a huge one would never end.
constexpr float kMaxStepwiseAngle = 3600;

// Into [-180, 180] by whole turns.
float wrapDegrees(float angle) {
    if (!(std::fabs(angle) <= kMaxStepwiseAngle)) {
        angle = std::isfinite(angle) ? std::remainder(angle, 360.0f) : 0.0f;
    }
    while (angle > 180) angle -= 360;
    while (angle < -180) angle += 360;
    return angle;
}

}  // namespace

void BotController::onSpawn(const ServerPlayer& player) {
    Bot& bot = bots[player.id % bots.size()];
    bot = Bot();
    bot.state.reset(player.position);
    bot.yaw = player.yaw;
}

float BotController::random(float lo, float hi) {
    float u = float(rng()) * 0x1p-32f;
    if (u >= 1) u = kLargestBelowOne;
    return lo + (hi - lo) * u;
}

uint32_t BotController::uniformIndex(uint32_t n) {
    uint64_t product = uint64_t(rng()) * n;
    if (uint32_t(product) < n) {
        uint32_t threshold = uint32_t(-n) % n;  // (2^32 - n) mod n
        while (uint32_t(product) < threshold) product = uint64_t(rng()) * n;
    }
    return uint32_t(product >> 32);
}

void BotController::pickTarget(const GameServer& server, Bot& bot) {
    const std::vector<MapSpawn>& spawns = server.map().spawns;
    // Maps in play always have a spawn point; a hand-built server may not.
    bot.target = {};
    if (!spawns.empty()) bot.target = spawns[uniformIndex(uint32_t(spawns.size()))].position;
    bot.target.x += random(-kTargetSpread, kTargetSpread);
    bot.target.z += random(-kTargetSpread, kTargetSpread);
    bot.retargetTimer = random(3, 8);
    bot.sprint = random(0, 1) < 0.4f;
}

BotPose BotController::drive(const ServerPlayer& player, const GameServer& server, float dt) {
    const MoveTuning tuning;
    Bot& b = bots[player.id % bots.size()];
    const vec3& at = b.state.position;

    b.retargetTimer -= dt;
    float dx = b.target.x - at.x;
    float dz = b.target.z - at.z;
    if (b.retargetTimer <= 0 || std::sqrt(dx * dx + dz * dz) < kTargetReached) {
        pickTarget(server, b);
    }

    float desired = std::atan2(b.target.z - at.z, b.target.x - at.x) * kRadiansToDegrees;
    float diff = wrapDegrees(desired - b.yaw);
    b.yaw = wrapDegrees(b.yaw + std::clamp(diff, -kTurnRate * dt, kTurnRate * dt));

    b.strafeTimer -= dt;
    if (b.strafeTimer <= 0) {
        float r = random(0, 1);
        b.strafe = r < 0.4f ? -1.0f : r < 0.8f ? 1.0f : 0.0f;
        b.strafeTimer = random(0.2f, 0.9f);
    }

    MoveInput input;
    input.forward = std::fabs(diff) < kWalkAngle ? 1.0f : 0.0f;
    input.strafe = b.strafe;
    input.yaw = b.yaw;
    input.sprint = b.sprint;

    // A bot that makes no headway hops soon, and heads elsewhere if that fails.
    b.jumpTimer -= dt;
    bool hop = false;
    if (b.state.horizontalSpeed() < kStuckSpeed) {
        b.stuckTime += dt;
        hop = b.jumpTimer <= 0 || b.stuckTime > kStuckHop;
    } else {
        b.stuckTime = 0;
        hop = b.jumpTimer <= 0;
    }
    if (hop) {
        input.jump = true;
        b.jumpTimer = random(1.5f, 5);
        if (b.stuckTime > kStuckRetarget) {
            pickTarget(server, b);
            b.stuckTime = 0;
        }
    }

    stepMovement(b.state, input, server.world(), dt, tuning);
    return BotPose{b.state.position, b.yaw, b.state.flags};
}
