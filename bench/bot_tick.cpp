// One GameServer::update with 31 roaming bots, on every built-in map and on a
// map at the size limits. The bots first roam for ten seconds so that they
// are spread over the map; each iteration is one tick of 1/60 s.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <string>

#include "limit_map.h"
#include "server/core/game_server.h"
#include "shared/map/builtin_maps.h"
#include "shared/physics/movement.h"

namespace {

constexpr float kTick = 1.0f / 60.0f;
constexpr int kBots = 31;
constexpr int kWarmUpTicks = 600;

// The limit map with spawn points on free ground all over it.
MapDef limitMapWithSpawns() {
    MapDef map = makeLimitMap();
    CollisionWorld world;
    world.build(map);
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> across(-240, 240);
    while (map.spawns.size() < 64) {
        vec3 feet{across(random), 0.001f, across(random)};
        Aabb room = playerHull(feet, kStandingHeight);
        room.min = room.min - vec3{1, 0, 1};
        room.max = room.max + vec3{1, 1, 1};
        if (!world.overlaps(room)) map.spawns.push_back({feet, 0});
    }
    return map;
}

// Ticks the server; reports how far the bots walk, to show they roam.
void runTicks(benchmark::State& state, const MapDef& map) {
    PropLibrary props;
    props.load(QV_BENCH_PROPS_DIR);
    auto server = std::make_unique<GameServer>();
    server->startSandbox(map, props, kBots);
    for (int i = 0; i < kWarmUpTicks; ++i) server->update(kTick);
    for (auto _ : state) {
        server->update(kTick);
        benchmark::DoNotOptimize(server->players().data());
    }
    // Then ten seconds more, untimed, to see how far the bots walk.
    double walked = 0;
    for (int i = 0; i < kWarmUpTicks; ++i) {
        std::array<vec3, kMaxPlayers> before;
        for (const ServerPlayer& p : server->players()) before[p.id] = p.position;
        server->update(kTick);
        for (const ServerPlayer& p : server->players()) {
            if (p.bot && p.alive) walked += math::distance(before[p.id], p.position);
        }
    }
    state.counters["bots"] = double(server->botCount());
    // Map units per bot per second of game time.
    state.counters["speed"] = walked / kBots / (kWarmUpTicks * kTick);
}

void BM_BotTick(benchmark::State& state, const std::string& name) {
    MapDef map;
    makeBuiltinMap(name, map);
    runTicks(state, map);
}

void BM_BotTickLimits(benchmark::State& state) {
    static const MapDef map = limitMapWithSpawns();
    runTicks(state, map);
}

}  // namespace

BENCHMARK_CAPTURE(BM_BotTick, arena, std::string("arena"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BotTick, spire, std::string("spire"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BotTick, canyon, std::string("canyon"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BotTick, stacks, std::string("stacks"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BotTick, foundry, std::string("foundry"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BotTick, ascent, std::string("ascent"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BotTick, depot, std::string("depot"))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BotTickLimits)->Unit(benchmark::kMicrosecond);
