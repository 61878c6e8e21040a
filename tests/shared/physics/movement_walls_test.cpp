// Wall-runs, wall jumps, ledge climbs and shaped walls on small worlds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "shared/physics/movement_fixture.h"

namespace {

// A world of one slab, turned about the vertical by yaw degrees.
CollisionWorld slabWorld(vec3 center, vec3 half, float yaw) {
    MapSolid slab;
    slab.center = center;
    slab.half = half;
    slab.rotation = turned(yaw, 0, 0);
    return makeWorld({}, {slab});
}

// A long wall on the +z side of the body, 60 high; the body flies along +x
// beside it, pushing forward and toward the wall.
class WallRun : public ::testing::Test {
  protected:
    WallRun() {
        input = forwardInput();
        input.strafe = 1;  // right is +z at yaw 0
    }

    MoveState flyingBeside(float y = 5) {
        MoveState state;
        state.reset({-40, y, 0.049f});
        state.velocity = {6, 0, 0};
        return state;
    }

    const MoveTuning t;
    CollisionWorld world = makeWorld({makeBox({-60, -20, 0.4f}, {60, 40, 1.4f})});
    MoveInput input;
};

TEST_F(WallRun, StartsBesideTheWallAndLastsAtMostItsLongestTime) {
    MoveState state = flyingBeside();
    stepMovement(state, input, world, kDt, t);
    ASSERT_EQ(state.flags, kWallRunning);
    EXPECT_EQ(state.wallNormal, vec3(0, 0, -1));
    // The start lifts by 6.25, up to 0.65 of the vertical limit of 5.625.
    EXPECT_EQ(state.velocity.y, 0.65f * 5.625f);
    float lastRunTime = 0;
    int running = stepUntil(state, input, world, 400, [&](const MoveState& s) {
        if (s.flags & kWallRunning) lastRunTime = s.wallRunTime;
        return !(s.flags & kWallRunning);
    });
    EXPECT_LT(lastRunTime, 1.75f);
    EXPECT_NEAR(float(running) * kDt, 1.75f, 1.5f * kDt);
    // Leaving pushes off the wall and keeps a short grace for a wall jump.
    EXPECT_EQ(state.lastWallNormal, vec3(0, 0, -1));
    EXPECT_EQ(state.wallCooldown, 0.35f);
    EXPECT_EQ(state.wallJumpGrace, 0.2f);
    EXPECT_LT(state.velocity.z, 0);
}

TEST_F(WallRun, SpeedsUpAlongTheWall) {
    MoveState state = flyingBeside();
    stepUntil(state, input, world, 60);
    ASSERT_EQ(state.flags, kWallRunning);
    EXPECT_NEAR(state.velocity.x, 10.5f, 0.05f);
    EXPECT_EQ(state.velocity.z, 0);
    // The view leans by the tilt, negative with the wall on the right.
    EXPECT_NEAR(state.viewRoll, -15, 0.1f);
}

TEST_F(WallRun, WallJumpPushesOffAndRestoresTheAirJump) {
    MoveState state = flyingBeside();
    stepUntil(state, input, world, 10);
    ASSERT_EQ(state.flags, kWallRunning);
    state.airJumps = 0;
    float along = state.velocity.x;
    MoveInput jump = input;
    jump.jump = true;
    stepMovement(state, jump, world, kDt, t);
    EXPECT_EQ(state.flags, 0);
    EXPECT_EQ(state.airJumps, 1);
    float diagonal = std::sqrt(0.5f);
    EXPECT_NEAR(state.velocity.z, -5.125f + diagonal * 2, 1e-4f);
    EXPECT_NEAR(state.velocity.x, along + diagonal * 2, 1e-4f);
    EXPECT_NEAR(state.velocity.y, 5.75f, 1e-4f);
    // The jump blocks a new run in its own step even though the wall is near.
    EXPECT_FALSE(state.flags & kWallRunning);
}

TEST_F(WallRun, SameWallAgainOnlyAfterCooldownAndFromBelow) {
    struct Case {
        const char* name;
        vec3 lastWall;
        float cooldown;
        float lastHeight;
        bool runs;
    };
    const Case cases[] = {
        {"first wall", {}, 0, 0, true},
        {"same wall in cooldown", {0, 0, -1}, 0.2f, 9, false},
        {"same wall from below", {0, 0, -1}, 0, 6, true},
        {"same wall from above", {0, 0, -1}, 0, 4, false},
        {"nearly the same wall", vec3::normalize({0.3f, 0, -1}), 0, 4, false},
        {"another wall", {0, 0, 1}, 0.2f, 4, true},
    };
    for (const Case& c : cases) {
        MoveState state = flyingBeside(5);
        state.lastWallNormal = c.lastWall;
        state.wallCooldown = c.cooldown;
        state.lastWallHeight = c.lastHeight;
        stepMovement(state, input, world, kDt, t);
        EXPECT_EQ(bool(state.flags & kWallRunning), c.runs) << c.name;
    }
}

TEST_F(WallRun, TooSlowAlongTheWallDoesNotStart) {
    MoveState state = flyingBeside();
    state.velocity = {2, 0, 0};
    stepMovement(state, input, world, kDt, t);
    EXPECT_EQ(state.flags, 0);
}

// A ledge of the given height in front of a body in the air, level with the
// ledge's foot: a box from x = 1 on, with nothing else in the world.
struct LedgeCase {
    float height;
    bool climbs;
};

class LedgeClimb : public ::testing::TestWithParam<LedgeCase> {};

TEST_P(LedgeClimb, ClimbsLedgesUpToTwoInATimeThatGrowsWithHeight) {
    const LedgeCase c = GetParam();
    const MoveTuning t;
    CollisionWorld world = makeWorld({makeBox({1, -5, -5}, {4, c.height, 5})});
    MoveState state;
    state.reset({0.62f, 0, 0});
    state.velocity = {3, 15 * kDt, 8};  // level for this one step
    state.airJumps = 0;
    stepMovement(state, forwardInput(), world, kDt, t);
    if (!c.climbs) {
        EXPECT_EQ(state.mantleRemaining, 0);
        return;
    }
    const float duration = 0.1f * c.height + 0.12f;
    ASSERT_FLOAT_EQ(state.mantleRemaining, duration);
    EXPECT_EQ(state.velocity, vec3());
    // The wall stopped the body's speed toward it; the 8 along it is kept, up to 6.5.
    EXPECT_EQ(state.mantleExitVelocity, vec3(0, 0, 6.5f));
    const vec3 start = state.mantleStart;
    const vec3 end = state.mantleEnd;
    EXPECT_FLOAT_EQ(end.y, c.height + 0.001f);
    EXPECT_FLOAT_EQ(end.x, start.x + 0.3f);

    // The body rises first, then moves onto the ledge.
    int half = int(duration / 2 / kDt);
    int steps = stepUntil(state, MoveInput(), world, half);
    EXPECT_EQ(state.position.x, start.x);
    EXPECT_GT(state.position.y, start.y);
    steps += stepUntil(state, MoveInput(), world, 100,
                       [](const MoveState& s) { return s.mantleRemaining <= 0; });
    EXPECT_NEAR(float(steps) * kDt, duration, kDt);
    EXPECT_EQ(state.position, end);
    EXPECT_EQ(state.airJumps, 1);
    EXPECT_EQ(state.velocity, vec3(0, 0, 6.5f));
    stepUntil(state, MoveInput(), world, 30);
    EXPECT_TRUE(state.flags & kOnGround);
    EXPECT_FLOAT_EQ(state.position.y, c.height + 0.001f);
}

// A climb of 0.27 s from y = 1 onto a ledge 1.5 higher and 0.3 further: the body
// rises over the first 0.65 of the time, then moves onto the ledge over the
// rest; it keeps only the crouched bit meanwhile, and when the time is out,
// exactly or past, it gets its air jump back and leaves at the exit velocity.
TEST(Movement, LedgeClimbRisesThenReachesThenLeavesAtItsExitVelocity) {
    CollisionWorld empty;
    struct Case {
        uint8_t flags;
        bool crouched;
    };
    for (Case c : {Case{kOnGround | kSliding, false}, Case{kCrouched | kWallRunning, true}}) {
        MoveState state;
        state.reset({0, 1, 0});
        state.flags = c.flags;
        state.airJumps = 0;
        state.mantleStart = {0, 1, 0};
        state.mantleEnd = {0.3f, 2.5f, 0};
        state.mantleDuration = state.mantleRemaining = 0.27f;
        state.mantleExitVelocity = {4, 0, 1};
        float remaining = 0.27f;
        float eye = 1.62f;
        for (int step = 1; remaining > 0; ++step) {
            stepMovement(state, forwardInput(), empty, kDt, MoveTuning());
            remaining -= kDt;
            const float q = remaining < 0 ? 1 : 1 - remaining / 0.27f;
            const float rise = std::min(1.0f, q / 0.65f);
            const float reach = std::clamp((q - 0.65f) / 0.35f, 0.0f, 1.0f);
            ASSERT_NEAR(state.position.y, 1 + 1.5f * rise, 1e-5f) << step;
            ASSERT_NEAR(state.position.x, 0.3f * reach, 1e-5f) << step;
            ASSERT_EQ(state.flags, c.crouched ? kCrouched : 0) << step;
            eye += ((c.crouched ? 0.95f : 1.62f) - eye) * 14 * kDt;
            ASSERT_NEAR(state.eyeHeight, eye, 1e-5f) << step;
            if (remaining > 0) {
                ASSERT_EQ(state.velocity, vec3()) << step;
            }
        }
        EXPECT_EQ(state.velocity, vec3(4, 0, 1));
        EXPECT_EQ(state.airJumps, 1);
    }

    // A step that uses up the time exactly ends the climb too.
    MoveState state;
    state.reset({0, 1, 0});
    state.airJumps = 0;
    state.mantleStart = {0, 1, 0};
    state.mantleEnd = {0.3f, 2.5f, 0};
    state.mantleDuration = 0.27f;
    state.mantleRemaining = 0.125f;
    state.mantleExitVelocity = {4, 0, 1};
    stepMovement(state, MoveInput(), empty, 0.125f, MoveTuning());
    EXPECT_EQ(state.mantleRemaining, 0);
    EXPECT_EQ(state.position, vec3(0.3f, 2.5f, 0));
    EXPECT_EQ(state.velocity, vec3(4, 0, 1));
    EXPECT_EQ(state.airJumps, 1);
}

INSTANTIATE_TEST_SUITE_P(Movement, LedgeClimb,
                         ::testing::Values(LedgeCase{1.0f, true}, LedgeCase{2.0f, true},
                                           LedgeCase{2.1f, false}));

// A slab turned 20 degrees about the vertical, its near corner 0.2 ahead of
// the hull: a shaped wall found beside the body, which moveAxis does not stop.
TEST(Movement, ReachingForAShapedWallStopsAtItsSurface) {
    CollisionWorld world = slabWorld({1.0f, 5, 0}, {0.3f, 10, 3}, 20);
    ASSERT_EQ(world.solids.size(), 1u);
    MoveState state;
    state.reset({0, 5, 0});
    ASSERT_FALSE(world.overlaps(playerHull(state.position, kStandingHeight)));
    ASSERT_TRUE(world.overlaps(playerHull(state.position + vec3{0.4f, 0, 0}, kStandingHeight)));
    stepMovement(state, forwardInput(), world, kDt, MoveTuning());
    EXPECT_FALSE(world.overlaps(playerHull(state.position, kStandingHeight)));
    EXPECT_GT(state.position.x, 0.1f);  // it did reach toward the wall
}

// A thin rail sloping down toward the body over a floor, like a prop's
// banister: where it meets the top of the hull, the shallowest way out of it
// points down and back, into the floor.
TEST(Movement, PushOutOfASolidNeverSinksIntoTheFloor) {
    MapSolid rail;
    rail.center = {0.3f, 3, 4.5f};
    rail.half = {0.04f, 0.05f, 4.6f};
    rail.rotation = turned(0, 20, 0);
    CollisionWorld world = makeWorld({floorBox()}, {rail});
    ASSERT_EQ(world.solids.size(), 1u);
    vec3 position{0, 0.001f, 7.5f};
    vec3 d;
    float depth = 0;
    ASSERT_TRUE(world.penetration(playerHull(position, kStandingHeight), d, depth));
    ASSERT_LT(d.y, -0.7f);
    ASSERT_LT(d.z, 0);

    physics::LeaveSolidsResult out =
        physics::leaveSolids(world, position, kStandingHeight, false, 0.55f);
    EXPECT_FALSE(out.ceiling);
    EXPECT_GE(position.y, 0.001f);
    EXPECT_TRUE(out.wall);
    EXPECT_LT(position.z, 7.5f);  // pushed back, away from under the rail
    EXPECT_FALSE(world.overlaps(playerHull(position, kStandingHeight)));
}

// Where nothing but down leads out, the body stays where it is.
TEST(Movement, PushOutOfASolidThatOnlyLeadsDownLeavesTheBody) {
    MapSolid plate;
    plate.center = {0, 2.5f, 3};
    plate.half = {1, 0.05f, 3};
    plate.rotation = turned(0, -20, 0);
    CollisionWorld world = makeWorld({floorBox()}, {plate});
    vec3 position{0, 0.001f, 0.3f};
    physics::LeaveSolidsResult out =
        physics::leaveSolids(world, position, kStandingHeight, false, 0.55f);
    EXPECT_EQ(position, vec3(0, 0.001f, 0.3f));
    EXPECT_FALSE(out.ceiling || out.wall || out.grounded);
}

TEST(Movement, PushOutOfSolidsClimbsLowOnesAndStopsAtWalls) {
    // Turned blocks 0.4 and 3 high whose corners reach 0.06 into the hull.
    auto block = [](float height) {
        MapSolid s;
        s.center = {1, height / 2, 0};
        s.half = {0.5f, height / 2, 0.5f};
        s.rotation = turned(45, 0, 0);
        return s;
    };
    CollisionWorld lowWorld = makeWorld({floorBox()}, {block(0.4f)});
    vec3 onto{0, 0.001f, 0};
    physics::LeaveSolidsResult climbed =
        physics::leaveSolids(lowWorld, onto, kStandingHeight, true, 0.55f);
    EXPECT_TRUE(climbed.grounded);
    EXPECT_GT(onto.y, 0.4f);
    EXPECT_LT(onto.y, 0.45f);
    EXPECT_EQ(onto.x, 0);
    EXPECT_FALSE(lowWorld.overlaps(playerHull(onto, kStandingHeight)));

    CollisionWorld world = makeWorld({floorBox()}, {block(3)});
    vec3 against{0, 0.001f, 0};
    physics::LeaveSolidsResult pushed =
        physics::leaveSolids(world, against, kStandingHeight, true, 0.55f);
    EXPECT_TRUE(pushed.wall);
    EXPECT_NEAR(pushed.wallNormal.length(), 1, 1e-5f);
    EXPECT_EQ(pushed.wallNormal.y, 0);
    EXPECT_FLOAT_EQ(against.y, 0.001f);
    EXPECT_FALSE(world.overlaps(playerHull(against, kStandingHeight)));
}

// A wall jump in the grace time after leaving the wall redirects twice when the
// redirect is pressed with it: once as a wall jump, once as an air jump.
TEST(Movement, LateWallJumpRedirectsAsWallJumpAndAgainAsAirJump) {
    const MoveTuning t;
    CollisionWorld world = makeWorld({});
    MoveState state;
    state.reset({0, 10, 0});
    state.velocity = {0, -1, 3};
    state.wallJumpGrace = 0.1f;
    state.lastWallNormal = {1, 0, 0};
    MoveInput input = forwardInput();  // toward +x, away from the wall
    input.jump = true;
    input.redirect = true;
    stepMovement(state, input, world, kDt, t);

    // Air steering, then the push off the wall (5.125 out, 2 toward the input), then the
    // redirect at full strength (0.7), its change within 0.7 times 6.5.
    vec3 v{std::min(1.5f, 12.5f * kDt), 0, 3};
    v.x = 5.125f + 2;  // the speed along the normal is replaced
    auto redirect = [&](vec3& velocity) {
        float h = std::sqrt(velocity.x * velocity.x + velocity.z * velocity.z);
        velocity.x += 0.7f * (h - velocity.x);
        velocity.z += 0.7f * (0 - velocity.z);
    };
    redirect(v);
    const float once = v.z;
    redirect(v);
    EXPECT_NEAR(state.velocity.z, v.z, 1e-4f);
    EXPECT_LT(state.velocity.z, once - 0.1f);
    EXPECT_NEAR(state.velocity.x, v.x, 1e-4f);
    EXPECT_FLOAT_EQ(state.velocity.y, 5.75f);
}

}  // namespace

// A body flying along +x at 6 a second beside a shaped wall that its sideways
// probes miss: the widened hull finds it, the body reaches 0.4 toward it less the
// depth found, and runs along it at the along-wall part of its speed. The wall is
// a slab 1 thick turned 45 degrees whose face, x + z = 1.4, faces the body: a hull
// moved 0.4 along x alone stays clear of it, one widened by 0.4 reaches into it.
TEST(Movement, ShapedWallBesideIsFoundByTheWidenedHull) {
    const float fromOrigin = 1.4f * std::sqrt(0.5f) + 0.5f;
    const float centre = fromOrigin * std::sqrt(0.5f);
    CollisionWorld world = slabWorld({centre, 5, centre}, {0.5f, 10, 10}, 45);
    ASSERT_EQ(world.solids.size(), 1u);
    MoveState state;
    state.reset({0, 5, 0});
    state.velocity = {6, 0, 0};
    stepMovement(state, forwardInput(), world, kDt, MoveTuning());

    // The step moved the body 0.1 along x; the widened hull's corner is then at
    // x + z = 0.1 + 0.75 + 0.75 = 1.6, 0.2 past the face.
    const float diagonal = std::sqrt(0.5f);
    const float depth = 0.2f * diagonal;
    const float reach = (0.4f - depth) * diagonal;
    ASSERT_EQ(state.flags, kWallRunning);
    EXPECT_NEAR(state.wallNormal.x, -diagonal, 1e-4f);
    EXPECT_NEAR(state.wallNormal.z, -diagonal, 1e-4f);
    EXPECT_NEAR(state.position.x, 0.1f + reach, 1e-4f);
    EXPECT_NEAR(state.position.z, reach, 1e-4f);
    EXPECT_FALSE(world.overlaps(playerHull(state.position, kStandingHeight)));
    EXPECT_NEAR(state.velocity.x, 3, 1e-4f);
    EXPECT_NEAR(state.velocity.z, -3, 1e-4f);
}

// A shaped wall the body flies along (its normal across the push) is not reached for.
TEST(Movement, ShapedWallAlongTheFlightIsNotReachedFor) {
    CollisionWorld world = slabWorld({0, 5, 1.1f}, {20, 10, 0.5f}, 2);
    ASSERT_EQ(world.solids.size(), 1u);
    MoveState state;
    state.reset({0, 5, 0});
    state.velocity = {6, 0, 0};
    stepMovement(state, forwardInput(), world, kDt, MoveTuning());
    EXPECT_EQ(state.flags, 0);
    EXPECT_EQ(state.position.z, 0);
    EXPECT_NEAR(state.position.x, 0.1f, 1e-6f);
}
