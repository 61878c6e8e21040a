// Collision queries on the default arena and on a map at the size limits, the
// latter also without its grid, to show what the grid gains.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "limit_map.h"
#include "shared/map/arena.h"
#include "shared/map/map_def.h"
#include "shared/physics/collision_world.h"
#include "shared/physics/movement.h"

namespace {

// Times CollisionWorld raycasts, overlap, penetration and drop queries on the default arena, on
// the generated limit map and on a copy of that map holding only its box, surface and solid lists,
// plus the cost of building the limit map's world. Each scene is built on its first use inside a
// function-local static, then shared by every benchmark of that scene. Each query benchmark walks
// the scene's 1024 seeded queries in a ring, one per iteration, so repeated runs time the same
// mix.
constexpr int kQueryCount = 1024;

// Parallel lists: entry i of each belongs to the same random point.
struct Queries {
    std::vector<Aabb> hulls;
    std::vector<vec3> origins;
    std::vector<vec3> directions;
};

// Player hulls and shots spread over the playable area, from floor level up.
Queries makeQueries(float halfWidth, float height) {
    // The fixed seed gives the same queries on every run.
    std::mt19937 random(777);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    Queries q;
    for (int i = 0; i < kQueryCount; ++i) {
        // Feet land anywhere in the square of half-width halfWidth and from floor to height; for
        // the arena that is x and z in -31 to 31, y in 0 to 4.
        vec3 feet{uniform(-halfWidth, halfWidth), uniform(0, height),
                  uniform(-halfWidth, halfWidth)};
        // A hull 0.7 wide and 1.8 tall, with the feet at the centre of its base.
        q.hulls.push_back({feet - vec3{0.35f, 0, 0.35f}, feet + vec3{0.35f, 1.8f, 0.35f}});
        q.origins.push_back(feet + vec3{0, kEyeHeight, 0});
        // The vertical part is held to -0.3 to 0.3 before normalizing, so the shots run mostly
        // level.
        vec3 direction{uniform(-1, 1), uniform(-0.3f, 0.3f), uniform(-1, 1)};
        q.directions.push_back(vec3::normalize(direction));
    }
    return q;
}

struct Scene {
    CollisionWorld world;
    Queries queries;
};

const Scene& arena() {
    // The lambda runs once, on the first call, and later calls return the same scene.
    static const Scene scene = [] {
        Scene s;
        s.world.build(makeDefaultMap());
        s.queries = makeQueries(31, 4);
        return s;
    }();
    return scene;
}

const Scene& limitMap() {
    static const Scene scene = [] {
        Scene s;
        s.world.build(makeLimitMap());
        s.queries = makeQueries(250, 20);
        return s;
    }();
    return scene;
}

// The same lists copied by hand: no grid, every query scans everything.
const Scene& limitMapPlain() {
    static const Scene scene = [] {
        Scene s;
        // Taken from the indexed scene, so both answer identical queries over identical lists.
        const Scene& indexed = limitMap();
        s.world.boxes = indexed.world.boxes;
        s.world.boxSurfaces = indexed.world.boxSurfaces;
        s.world.solids = indexed.world.solids;
        s.queries = indexed.queries;
        return s;
    }();
    return scene;
}

void raycast(benchmark::State& state, const Scene& scene) {
    size_t i = 0;
    for (auto _ : state) {
        RayResult result;
        bool hit =
            scene.world.raycast(scene.queries.origins[i], scene.queries.directions[i], 300, result);
        // Both the flag and the result are kept alive so the query cannot be optimized out.
        benchmark::DoNotOptimize(hit);
        benchmark::DoNotOptimize(result);
        // Wraps after the last query: 1023 is followed by 0.
        i = (i + 1) % kQueryCount;
    }
}

void overlaps(benchmark::State& state, const Scene& scene) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.world.overlaps(scene.queries.hulls[i]));
        i = (i + 1) % kQueryCount;
    }
}

void penetration(benchmark::State& state, const Scene& scene) {
    size_t i = 0;
    for (auto _ : state) {
        vec3 direction;
        float depth = 0;
        benchmark::DoNotOptimize(scene.world.penetration(scene.queries.hulls[i], direction, depth));
        benchmark::DoNotOptimize(depth);
        i = (i + 1) % kQueryCount;
    }
}

void drop(benchmark::State& state, const Scene& scene) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.world.drop(scene.queries.hulls[i], 0.55f));
        i = (i + 1) % kQueryCount;
    }
}

void BM_ArenaRaycast(benchmark::State& state) {
    raycast(state, arena());
}
void BM_ArenaOverlaps(benchmark::State& state) {
    overlaps(state, arena());
}
void BM_ArenaPenetration(benchmark::State& state) {
    penetration(state, arena());
}
void BM_LimitRaycast(benchmark::State& state) {
    raycast(state, limitMap());
}
void BM_LimitOverlaps(benchmark::State& state) {
    overlaps(state, limitMap());
}
void BM_LimitPenetration(benchmark::State& state) {
    penetration(state, limitMap());
}
void BM_LimitDrop(benchmark::State& state) {
    drop(state, limitMap());
}

void BM_LimitPlainRaycast(benchmark::State& state) {
    raycast(state, limitMapPlain());
}
void BM_LimitPlainOverlaps(benchmark::State& state) {
    overlaps(state, limitMapPlain());
}
void BM_LimitPlainPenetration(benchmark::State& state) {
    penetration(state, limitMapPlain());
}
void BM_LimitPlainDrop(benchmark::State& state) {
    drop(state, limitMapPlain());
}

// The map is generated before the loop, so only the build is timed.
void BM_LimitBuild(benchmark::State& state) {
    MapDef map = makeLimitMap();
    for (auto _ : state) {
        // A fresh world each iteration, so every build starts from empty.
        CollisionWorld world;
        world.build(map);
        // Touching the solids keeps the build from being discarded.
        benchmark::DoNotOptimize(world.solids.data());
    }
}

}  // namespace

BENCHMARK(BM_ArenaRaycast);
BENCHMARK(BM_ArenaOverlaps);
BENCHMARK(BM_ArenaPenetration);
BENCHMARK(BM_LimitRaycast);
BENCHMARK(BM_LimitOverlaps);
BENCHMARK(BM_LimitPenetration);
BENCHMARK(BM_LimitDrop);
BENCHMARK(BM_LimitPlainRaycast);
BENCHMARK(BM_LimitPlainOverlaps);
BENCHMARK(BM_LimitPlainPenetration);
BENCHMARK(BM_LimitPlainDrop);
BENCHMARK(BM_LimitBuild)->Unit(benchmark::kMillisecond);
