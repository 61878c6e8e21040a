// Bots on every built-in map, played without a network: they never end a tick
// inside a box or solid, leave the hall only over the top of its walls (where
// a map has towers above them), and roam.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "server/core/game_server.h"
#include "shared/map/builtin_maps.h"
#include "shared/physics/movement.h"

namespace {

constexpr float kTick = 1.0f / 60.0f;
const std::string kPropsFolder = std::string(QV_SOURCE_DIR) + "/assets/props";

// The hull shrunk by a hair: a body resting on a floor or against a wall touches it.
Aabb innerHull(const vec3& feet, uint8_t flags) {
    float height = (flags & kCrouched) ? kCrouchingHeight : kStandingHeight;
    Aabb hull = playerHull(feet, height);
    const float hair = 0.01f;
    return {hull.min + vec3{hair, hair, hair}, hull.max - vec3{hair, hair, hair}};
}

class BotsOnMap : public ::testing::TestWithParam<std::string> {};

TEST_P(BotsOnMap, RoamWithoutFallingOrPassingThroughWalls) {
    PropLibrary props;
    props.load(kPropsFolder);
    MapDef map;
    ASSERT_TRUE(makeBuiltinMap(GetParam(), map));
    auto server = std::make_unique<GameServer>();
    server->startSandbox(map, props, 31);

    // The hall: the floor is the map's first box, its walls the next four.
    const Aabb floor = server->world().boxes[0];
    const float wallTop = server->world().boxes[1].max.y;
    auto inHall = [&](const vec3& p) {
        return p.x > floor.min.x && p.x < floor.max.x && p.z > floor.min.z && p.z < floor.max.z;
    };

    int deaths = 0;
    int fallsThrough = 0;
    int insideTicks = 0;
    std::string firstInside;
    std::array<vec3, kMaxPlayers> start;
    std::array<vec3, kMaxPlayers> lastInHall;
    std::array<float, kMaxPlayers> farthest{};
    std::array<bool, kMaxPlayers> wasAlive{};
    for (const ServerPlayer& p : server->players()) start[p.id] = lastInHall[p.id] = p.position;
    for (int tick = 0; tick < 60 * 60; ++tick) {
        server->update(kTick);
        for (const ServerPlayer& p : server->players()) {
            if (!p.active) continue;
            if (!p.alive) {
                // Only a body above the walls may leave the hall, over their top.
                if (wasAlive[p.id] && (inHall(p.position) || lastInHall[p.id].y <= wallTop)) {
                    ++fallsThrough;
                }
                deaths += wasAlive[p.id];
                wasAlive[p.id] = false;
                continue;
            }
            if (!wasAlive[p.id]) start[p.id] = p.position;
            wasAlive[p.id] = true;
            if (inHall(p.position)) lastInHall[p.id] = p.position;
            farthest[p.id] = std::max(farthest[p.id], math::distance(p.position, start[p.id]));
            if (server->world().overlaps(innerHull(p.position, p.stateFlags))) {
                if (insideTicks++ == 0) {
                    firstInside = p.name + " at tick " + std::to_string(tick) + " (" +
                                  std::to_string(p.position.x) + ", " +
                                  std::to_string(p.position.y) + ", " +
                                  std::to_string(p.position.z) + ")";
                }
            }
        }
    }
    EXPECT_EQ(fallsThrough, 0) << deaths << " bots fell out of " << GetParam();
    EXPECT_EQ(insideTicks, 0) << "first: " << firstInside;
    int roamed = 0;
    for (const ServerPlayer& p : server->players()) roamed += p.active && farthest[p.id] > 10;
    EXPECT_EQ(roamed, 31);
    RecordProperty("deaths", deaths);
}

// The same spawns and ticks give the same paths, bit for bit.
TEST(BotRuns, RepeatExactly) {
    PropLibrary props;
    props.load(kPropsFolder);
    MapDef map;
    ASSERT_TRUE(makeBuiltinMap("depot", map));
    auto a = std::make_unique<GameServer>();
    auto b = std::make_unique<GameServer>();
    a->startSandbox(map, props, 12);
    b->startSandbox(map, props, 12);
    for (int tick = 0; tick < 1200; ++tick) {
        a->update(kTick);
        b->update(kTick);
        for (size_t i = 0; i < kMaxPlayers; ++i) {
            ASSERT_EQ(a->players()[i].position, b->players()[i].position) << tick;
            ASSERT_EQ(a->players()[i].yaw, b->players()[i].yaw) << tick;
            ASSERT_EQ(a->players()[i].stateFlags, b->players()[i].stateFlags) << tick;
        }
    }
    EXPECT_GT(math::distance(a->players()[0].position, map.spawns[0].position), 1);
}

INSTANTIATE_TEST_SUITE_P(BuiltinMaps, BotsOnMap,
                         ::testing::Values("arena", "spire", "canyon", "stacks", "foundry",
                                           "ascent", "depot"));

}  // namespace
