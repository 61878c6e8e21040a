// What fair play costs the tick: the movement checks of 31 players sending 60
// states a second (the goal is at most 2 microseconds a state), and the
// position history written once a snapshot and read once a shot.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "server/core/movement_check.h"
#include "server/core/position_history.h"
#include "shared/map/arena.h"
#include "shared/physics/collision_world.h"
#include "shared/physics/movement.h"

namespace {

constexpr size_t kPlayers = 31;
constexpr size_t kFrames = 600;  // ten seconds of states a player
constexpr double kFrameSeconds = 1.0 / 60;

// Honest bodies moved by the movement model on the arena with seeded inputs.
struct Trajectories {
    Trajectories() {
        MapDef arena = makeDefaultMap();
        world.build(arena);
        spawns = arena.spawns;
        std::mt19937 random(5);
        MoveTuning tuning;
        for (size_t p = 0; p < kPlayers; ++p) {
            MoveState body;
            body.reset(start(p));
            MoveInput input;
            input.forward = 1;
            std::vector<vec3>& path = paths.emplace_back();
            for (size_t f = 0; f < kFrames; ++f) {
                if (f % 30 == 0) {
                    input.yaw = float(random() % 360);
                    input.sprint = true;
                    input.jump = random() % 2 == 0;
                }
                stepMovement(body, input, world, float(kFrameSeconds), tuning);
                path.push_back(body.position);
            }
        }
    }
    vec3 start(size_t player) const { return spawns[player % spawns.size()].position; }
    std::vector<MapSpawn> spawns;
    CollisionWorld world;
    std::vector<std::vector<vec3>> paths;
};

void BM_MovementCheck(benchmark::State& state) {
    static const Trajectories trajectories;
    const MovementBounds bounds = MovementBounds::fromTuning(MoveTuning{});
    std::vector<MovementTrack> tracks(kPlayers);
    size_t frame = 0;
    double now = 0;
    size_t refused = 0;
    for (auto _ : state) {
        if (frame == 0) {
            for (size_t p = 0; p < kPlayers; ++p) {
                restartTrack(tracks[p], trajectories.start(p), now);
            }
        }
        now += kFrameSeconds;
        for (size_t p = 0; p < kPlayers; ++p) {
            const vec3& to = trajectories.paths[p][frame];
            MoveVerdict verdict = judgeMove(tracks[p], to, now, trajectories.world, bounds);
            refused += verdict.refusal != MoveRefusal::None;
            acceptMove(tracks[p], to, now);
        }
        frame = (frame + 1) % kFrames;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPlayers));
    state.counters["refused"] = double(refused);
}
BENCHMARK(BM_MovementCheck);

// One snapshot's record of 32 slots and the lookups of 32 shots.
void BM_PositionHistory(benchmark::State& state) {
    PositionHistory history;
    uint32_t now = 0;
    size_t found = 0;
    for (auto _ : state) {
        now += 33;
        for (size_t slot = 0; slot < 32; ++slot) {
            history.record(slot, PastPlayer{now, vec3(float(slot), 0, 0), true});
        }
        for (size_t slot = 0; slot < 32; ++slot) {
            found += history.at(slot, now - 200, now) != nullptr;
        }
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_PositionHistory);

}  // namespace
