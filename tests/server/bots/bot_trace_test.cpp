// Bots pinned by a recorded trace: 31 bots played without a network on every
// built-in map, the body of each compared with traces/bots.txt at fixed ticks.
// Any change to a bot rule, or to the movement model under it, moves some
// figure; rerecord (QV_RECORD_TRACES=1, see tests/support/trace_file.h) only
// for a change meant to move the bots.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "server/bots/bot_controller.h"
#include "server/core/game_server.h"
#include "shared/map/builtin_maps.h"
#include "support/trace_file.h"

namespace {

constexpr float kTick = 1.0f / 60.0f;
constexpr int kBots = 31;
constexpr int kTicks = 1200;
constexpr std::array<int, 10> kCheckpoints = {1, 2, 30, 60, 120, 240, 480, 720, 960, 1200};

TEST(BotTrace, ThirtyOneBotsOnEveryBuiltinMapRepeatTheRecordedTrace) {
    PropLibrary props;
    props.load(std::string(QV_SOURCE_DIR) + "/assets/props");
    std::vector<std::string> maps = builtinMapNames();
    maps.insert(maps.begin(), "arena");
    std::vector<std::string> lines;
    for (const std::string& name : maps) {
        MapDef map;
        ASSERT_TRUE(makeBuiltinMap(name, map)) << name;
        auto server = std::make_unique<GameServer>();
        server->startSandbox(map, props, kBots);
        const auto& driver = static_cast<const BotController&>(server->bots());
        size_t checkpoint = 0;
        for (int tick = 1; tick <= kTicks; ++tick) {
            server->update(kTick);
            if (checkpoint == kCheckpoints.size() || tick != kCheckpoints[checkpoint]) continue;
            ++checkpoint;
            for (const ServerPlayer& p : server->players()) {
                if (!p.active) continue;
                const MoveState& body = driver.bots[p.id].state;
                lines.push_back(name + " " + std::to_string(tick) + " " + std::to_string(p.id) +
                                (p.alive ? " alive" : " dead") + " p " + traceVec(p.position) +
                                " v " + traceVec(body.velocity) + " yaw " + traceFloat(p.yaw) +
                                " f " + std::to_string(int(p.stateFlags)));
            }
        }
    }
    EXPECT_EQ(lines.size(), maps.size() * kCheckpoints.size() * kBots);
    checkTrace(std::string(QV_SOURCE_DIR) + "/tests/server/bots/traces/bots.txt", lines);
}

}  // namespace
