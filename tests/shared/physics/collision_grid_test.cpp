#include "shared/physics/collision_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "shared/math/angles.h"
#include "shared/physics/collision_world.h"
#include "shared/physics/movement.h"

namespace {

class Random {
  public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    float uniform(float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(engine_);
    }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }

  private:
    std::mt19937 engine_;
};

// A crowded map over 120 x 120, plus a far tower, with a floor under everything, solids of every
// shape, turned and not, and a few entries that are inverted, huge or not finite.
// At each of the tie points, a small box and a small cylinder share their tops
// with a long box and a wide cylinder listed after them, which reach into the
// cells that a ray coming down towards the point crosses first.
MapDef makeRandomMap(Random& random, std::vector<vec3>& tiePoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MapDef map;
    map.boxes.push_back({{-60, -1, -60}, {60, 0, 60}});
    for (int i = 0; i < 700; ++i) {
        vec3 corner{random.uniform(-60, 57), random.uniform(0, 8), random.uniform(-60, 57)};
        vec3 size{random.uniform(0.1f, 3), random.uniform(0.1f, 3), random.uniform(0.1f, 3)};
        // Some boxes sit on cell-sized steps, so their faces land on cell edges.
        if (i % 5 == 0) corner = {float(int(corner.x)), corner.y, float(int(corner.z))};
        MapBox box;
        box.min = corner;
        box.max = corner + size;
        box.surface = static_cast<Surface>(i % 4);
        map.boxes.push_back(box);
    }
    for (int i = 0; i < 40; ++i) {
        // Whole heights keep the tops exactly level.
        vec3 p{random.uniform(-45, 45), float(1 + random.below(7)), random.uniform(-45, 45)};
        tiePoints.push_back(p);
        map.boxes.insert(map.boxes.begin() + 1 + random.below(100),
                         {{p.x - 0.5f, p.y - 1, p.z - 0.5f}, {p.x + 0.5f, p.y, p.z + 0.5f}});
        map.boxes.push_back({{p.x - 12, p.y - 0.5f, p.z - 0.25f}, {p.x + 12, p.y, p.z + 0.25f}});
        vec3 q = p + vec3{0, 0, 4};
        tiePoints.push_back(q);
        MapSolid small;
        small.shape = MapSolid::Shape::cylinder;
        small.center = q - vec3{0, 0.5f, 0};
        small.half = {0.5f, 0.5f, 0.5f};
        map.solids.push_back(small);
        MapSolid wide = small;
        wide.center = q - vec3{0, 0.25f, 0};
        wide.half = {8, 0.25f, 8};
        map.solids.push_back(wide);
    }
    map.boxes.push_back({{5, 0, 5}, {4, 2, 4}});           // inverted corners
    map.boxes.push_back({{nan, 0, 0}, {1, 1, 1}});         // not finite
    map.boxes.push_back({{-inf, 3, -1}, {inf, 3.5f, 1}});  // endless beam
    map.boxes.push_back({{-30, 9, -60}, {-29, 10, 60}});   // a long rail
    // A far tower stretches the grid so that its cells are not a power of two wide.
    map.boxes.push_back({{229.3f, 0, 3}, {230.1f, 20, 4}});
    for (int i = 0; i < 700; ++i) {
        MapSolid solid;
        solid.shape = static_cast<MapSolid::Shape>(i % 3);
        solid.center = {random.uniform(-58, 58), random.uniform(0, 8), random.uniform(-58, 58)};
        solid.half = {random.uniform(0.2f, 2), random.uniform(0.2f, 2), random.uniform(0.2f, 2)};
        if (i % 2) {
            solid.rotation =
                turned(random.uniform(0, 360), random.uniform(-40, 40), random.uniform(-40, 40));
        } else if (i % 4 == 2) {
            solid.rotation = turned(float(90 * random.below(4)), 0, 0);
        }
        solid.surface = static_cast<Surface>(i % 4);
        map.solids.push_back(solid);
    }
    MapSolid wide;
    wide.shape = MapSolid::Shape::wedge;
    wide.center = {0, 12, 0};
    wide.half = {50, 1, 50};
    wide.rotation = turned(30, 0, 0);
    map.solids.push_back(wide);
    // The later cylinders of each pair go after all others.
    std::stable_partition(map.solids.begin(), map.solids.end(),
                          [](const MapSolid& solid) { return solid.half.x < 4; });
    return map;
}

uint32_t bits(float v) {
    return std::bit_cast<uint32_t>(v);
}

// Lists copied by hand carry no grid: this world scans everything.
CollisionWorld plainCopy(const CollisionWorld& world) {
    CollisionWorld plain;
    plain.boxes = world.boxes;
    plain.boxSurfaces = world.boxSurfaces;
    plain.solids = world.solids;
    return plain;
}

// A random crowded map, built with its grid and as plain lists.
struct RandomWorlds {
    explicit RandomWorlds(uint32_t seed) : random(seed) {
        indexed.build(makeRandomMap(random, tiePoints));
        plain = plainCopy(indexed);
    }
    Random random;
    std::vector<vec3> tiePoints;
    CollisionWorld indexed;
    CollisionWorld plain;
};

void expectSame(const vec3& a, const vec3& b, const char* what, int i) {
    EXPECT_EQ(bits(a.x), bits(b.x)) << what << " query " << i;
    EXPECT_EQ(bits(a.y), bits(b.y)) << what << " query " << i;
    EXPECT_EQ(bits(a.z), bits(b.z)) << what << " query " << i;
}

vec3 randomDirection(Random& random) {
    switch (random.below(6)) {
        case 0: {  // along an axis, either way
            vec3 d;
            float sign = random.below(2) ? 1.0f : -1.0f;
            int axis = random.below(3);
            (axis == 0 ? d.x : axis == 1 ? d.y : d.z) = sign;
            return d;
        }
        case 1:  // nearly vertical: x and z count as parallel in the slab test
            return vec3::normalize(
                {random.uniform(-1e-8f, 1e-8f), -1, random.uniform(-1e-8f, 1e-8f)});
        default:
            return vec3::normalize(
                {random.uniform(-1, 1), random.uniform(-0.5f, 0.5f), random.uniform(-1, 1)});
    }
}

}  // namespace

TEST(CollisionGrid, AnswersExactlyLikePlainScans) {
    RandomWorlds worlds(20240611);
    Random& random = worlds.random;
    const std::vector<vec3>& tiePoints = worlds.tiePoints;
    const CollisionWorld& indexed = worlds.indexed;
    const CollisionWorld& plain = worlds.plain;
    ASSERT_GE(indexed.boxes.size() + indexed.solids.size(), CollisionGrid::kMinEntries);

    const float maxDistances[] = {
        0, 2, 40, 300, 1e5f, FLT_MAX, std::numeric_limits<float>::infinity()};
    int hits = 0;
    int overlapsSeen = 0;
    for (int i = 0; i < 4000; ++i) {
        vec3 feet{random.uniform(-70, 70), random.uniform(-1, 11), random.uniform(-70, 70)};
        if (i % 4 == 0) {  // stand on a cell edge or on a box's face
            const Aabb& b = indexed.boxes[size_t(random.below(int(indexed.boxes.size())))];
            feet = {float(int(feet.x)), b.max.y, b.max.z + 0.35f};
        }
        vec3 half{random.uniform(0.1f, 1), random.uniform(0.3f, 1.2f), random.uniform(0.1f, 1)};
        if (i % 50 == 0) half = half * 80;  // wider than a query may look around
        Aabb box{feet - half, feet + half};

        bool overlaps = indexed.overlaps(box);
        EXPECT_EQ(overlaps, plain.overlaps(box)) << "overlaps query " << i;
        overlapsSeen += overlaps;

        vec3 d1{7, 7, 7};
        vec3 d2{7, 7, 7};
        float depth1 = -1;
        float depth2 = -1;
        EXPECT_EQ(indexed.penetration(box, d1, depth1), plain.penetration(box, d2, depth2)) << i;
        EXPECT_EQ(bits(depth1), bits(depth2)) << "penetration query " << i;
        expectSame(d1, d2, "penetration", i);

        float reach = random.uniform(0, 3);
        EXPECT_EQ(bits(indexed.lift(box, reach)), bits(plain.lift(box, reach))) << "lift " << i;
        EXPECT_EQ(bits(indexed.drop(box, reach)), bits(plain.drop(box, reach))) << "drop " << i;
        EXPECT_EQ(bits(indexed.top(box, -5)), bits(plain.top(box, -5))) << "top " << i;

        vec3 origin = feet;
        vec3 direction = randomDirection(random);
        if (i % 3 == 0) {  // graze a box along one of its faces
            const Aabb& b = indexed.boxes[size_t(random.below(int(indexed.boxes.size())))];
            float y = random.uniform(b.min.y, b.max.y);
            float back = random.uniform(0, 30);
            switch (random.below(4)) {
                case 0:
                    origin = {b.min.x - back, y, b.max.z}, direction = {1, 0, 0};
                    break;
                case 1:
                    origin = {b.max.x + back, y, b.min.z}, direction = {-1, 0, 0};
                    break;
                case 2:
                    origin = {b.max.x, y, b.min.z - back}, direction = {0, 0, 1};
                    break;
                default:
                    origin = {b.min.x, y, b.max.z + back}, direction = {0, 0, -1};
                    break;
            }
        } else if (i % 3 == 1) {  // come down onto a tie point from any side
            vec3 p = tiePoints[size_t(random.below(int(tiePoints.size())))];
            float yaw = random.uniform(0, math::kTwoPi);
            direction = vec3::normalize({std::cos(yaw), -1, std::sin(yaw)});
            origin = p - direction * 8;
        }
        float maxDistance = maxDistances[random.below(7)];
        RayResult r1;
        RayResult r2;
        bool hit = indexed.raycast(origin, direction, maxDistance, r1);
        EXPECT_EQ(hit, plain.raycast(origin, direction, maxDistance, r2)) << "ray " << i;
        EXPECT_EQ(bits(r1.distance), bits(r2.distance)) << "ray " << i;
        expectSame(r1.normal, r2.normal, "ray", i);
        EXPECT_EQ(r1.surface, r2.surface) << "ray " << i;
        hits += hit;
    }
    // The comparison means something only if both answers occur often.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(overlapsSeen, 500);
    EXPECT_LT(overlapsSeen, 3500);
}

// Axis moves snap the hull box after box, so it may jump out of the footprint
// the grid listed boxes for; the result must still be a plain scan's.
TEST(CollisionGrid, MovementSnapsExactlyLikePlainScans) {
    RandomWorlds worlds(777);
    Random& random = worlds.random;
    const CollisionWorld& indexed = worlds.indexed;
    const CollisionWorld& plain = worlds.plain;

    int hits = 0;
    int farSnaps = 0;
    for (int i = 0; i < 6000; ++i) {
        vec3 start{random.uniform(-62, 62), random.uniform(-1, 10), random.uniform(-62, 62)};
        int axis = random.below(3);
        float delta = random.uniform(-1, 1) * (i % 10 == 0 ? 30.0f : 0.3f);
        vec3 a = start;
        vec3 b = start;
        bool hitA = physics::moveAxis(indexed, a, kStandingHeight, axis, delta);
        bool hitB = physics::moveAxis(plain, b, kStandingHeight, axis, delta);
        ASSERT_EQ(hitA, hitB) << i;
        expectSame(a, b, "moveAxis", i);
        hits += hitA;
        farSnaps += math::distance(a, start) > std::fabs(delta) + 1;
    }
    EXPECT_GT(hits, 1000);
    EXPECT_GT(farSnaps, 50);  // starts inside boxes are thrown beyond the first footprint

    // Whole bodies running, jumping and crouching about the crowded map.
    MoveInput input;
    for (int body = 0; body < 40; ++body) {
        MoveState a;
        a.reset({random.uniform(-50, 50), random.uniform(0, 9), random.uniform(-50, 50)});
        MoveState b = a;
        for (int step = 0; step < 300; ++step) {
            if (step % 20 == 0) {
                input.forward = random.uniform(-1, 1);
                input.strafe = random.uniform(-1, 1);
                input.yaw = random.uniform(-180, 180);
                input.jump = random.below(3) == 0;
                input.crouch = random.below(5) == 0;
                input.sprint = random.below(2) == 0;
            }
            stepMovement(a, input, indexed, 1.0f / 60, MoveTuning());
            stepMovement(b, input, plain, 1.0f / 60, MoveTuning());
            ASSERT_EQ(a, b) << "body " << body << " step " << step;
        }
    }
}

TEST(CollisionGrid, WorldEditedByHandFallsBackToPlainScans) {
    Random random(7);
    std::vector<vec3> tiePoints;
    MapDef map = makeRandomMap(random, tiePoints);
    CollisionWorld world;
    world.build(map);
    Aabb far{{200, 0, 200}, {201, 2, 201}};
    ASSERT_FALSE(world.overlaps(far));
    world.boxes.push_back(far);
    world.boxSurfaces.push_back(Surface::metal);
    EXPECT_TRUE(world.overlaps(far));
    RayResult result;
    ASSERT_TRUE(world.raycast({200.5f, 10, 200.5f}, {0, -1, 0}, 100, result));
    EXPECT_EQ(result.surface, Surface::metal);
}

TEST(IndexList, SortsAndDropsDuplicates) {
    IndexList list;
    list.clear();
    for (uint32_t i : {9u, 3u, 9u, 1u, 3u}) ASSERT_TRUE(list.push(i));
    list.finish();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], 1u);
    EXPECT_EQ(list[1], 3u);
    EXPECT_EQ(list[2], 9u);
    list.setAll(5);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4], 4u);
}
