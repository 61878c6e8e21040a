// Running, jumping, falling, steps, crouching and sliding on small worlds.
#include <gtest/gtest.h>

#include <cmath>

#include "shared/physics/movement_fixture.h"

namespace {

TEST(Movement, NoTimeOrNegativeTimeLeavesTheStateUntouched) {
    CollisionWorld world = makeWorld({floorBox()});
    MoveInput input = forwardInput();
    input.jump = true;
    input.crouch = true;
    input.redirect = true;
    for (float dt : {0.0f, -kDt, -1.0f}) {
        MoveState state = standingAt({1, 0.001f, 2});
        state.velocity = {3, 0, 1};
        const MoveState before = state;
        stepMovement(state, input, world, dt, MoveTuning());
        EXPECT_EQ(state, before) << "dt " << dt;
        EXPECT_FALSE(state.prevJump);
    }
}

TEST(Movement, SameStepGivesTheSameBits) {
    CollisionWorld world = makeWorld({floorBox(), makeBox({3, 0, -2}, {4, 0.5f, 2})});
    MoveInput input = forwardInput(10);
    input.strafe = 0.5f;
    input.sprint = true;
    MoveState a = standingAt({0, 0.001f, 0});
    MoveState b = a;
    for (int i = 0; i < 300; ++i) {
        input.jump = i % 50 == 0;
        input.crouch = i % 70 > 60;
        stepMovement(a, input, world, kDt, MoveTuning());
        stepMovement(b, input, world, kDt, MoveTuning());
        ASSERT_EQ(a, b) << "step " << i;
    }
    EXPECT_GT(a.position.x, 3);  // the scenario went somewhere
}

// Run long enough to settle: the ground speed the input asks for.
TEST(Movement, InputAmountSetsTheSettledGroundSpeed) {
    const MoveTuning t;
    struct Case {
        const char* name;
        float forward, strafe;
        bool sprint;
        float speed;
        vec3 heading;  // yaw 0 faces +x; right is +z
    };
    const float diagonal = std::sqrt(0.5f);
    const Case cases[] = {
        {"forward", 1, 0, false, t.walkSpeed, {1, 0, 0}},
        {"backward is 0.6", -1, 0, false, t.walkSpeed * 0.6f, {-1, 0, 0}},
        {"strafe right", 0, 1, false, t.walkSpeed, {0, 0, 1}},
        {"diagonal is not faster", 1, 1, false, t.walkSpeed, {diagonal, 0, diagonal}},
        {"half forward", 0.5f, 0, false, t.walkSpeed * 0.5f, {1, 0, 0}},
        {"sprint", 1, 0, true, t.runSpeed, {1, 0, 0}},
        {"sprint backward walks", -1, 0, true, t.walkSpeed * 0.6f, {-1, 0, 0}},
    };
    CollisionWorld world = makeWorld({floorBox()});
    for (const Case& c : cases) {
        MoveState state = standingAt({0, 0.001f, 0});
        MoveInput input;
        input.forward = c.forward;
        input.strafe = c.strafe;
        input.sprint = c.sprint;
        stepUntil(state, input, world, 120);
        EXPECT_NEAR(state.horizontalSpeed(), c.speed, 1e-4f) << c.name;
        vec3 heading = vec3::normalize({state.velocity.x, 0, state.velocity.z});
        EXPECT_NEAR(heading.x, c.heading.x, 1e-4f) << c.name;
        EXPECT_NEAR(heading.z, c.heading.z, 1e-4f) << c.name;
        EXPECT_EQ(state.flags, kOnGround) << c.name;
        EXPECT_FLOAT_EQ(state.position.y, 0.001f) << c.name;
    }
}

TEST(Movement, HeldJumpHopsOnEveryLandingLowerAfterTheFirst) {
    const MoveTuning t;
    CollisionWorld world = makeWorld({floorBox()});
    MoveState state = standingAt({0, 0.001f, 0});
    MoveInput input;
    input.jump = true;
    std::vector<float> launches;
    std::vector<float> peaks;
    for (int i = 0; i < 500 && launches.size() < 5; ++i) {
        bool wasGrounded = state.flags & kOnGround;
        stepMovement(state, input, world, kDt, t);
        if (wasGrounded && !(state.flags & kOnGround)) {
            launches.push_back(state.velocity.y);
            peaks.push_back(state.position.y);
        }
        if (!peaks.empty()) peaks.back() = std::max(peaks.back(), state.position.y);
    }
    ASSERT_EQ(launches.size(), 5u);
    peaks.pop_back();  // the last hop has only begun
    EXPECT_EQ(launches[0], t.jumpSpeed());
    EXPECT_NEAR(t.jumpSpeed(), std::sqrt(45.0f), 1e-6f);
    for (size_t i = 1; i < launches.size(); ++i) {
        // Each later hop starts within the hop window of its landing.
        EXPECT_EQ(launches[i], t.jumpSpeed() * std::sqrt(t.hopHeightScale)) << i;
    }
    for (size_t i = 1; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i] / peaks[0], 0.75f, 0.03f) << i;
    EXPECT_NEAR(peaks[0], 1.5f, 0.1f);
}

TEST(Movement, WithoutAWorldABodyFallsUntilTerminalSpeed) {
    const MoveTuning t;
    CollisionWorld empty;
    MoveState state;
    state.reset({0, 100, 0});
    stepUntil(state, MoveInput(), empty, 60);
    EXPECT_NEAR(state.velocity.y, -t.gravity, 1e-3f);  // one second of gravity
    EXPECT_EQ(state.flags, 0);
    stepUntil(state, MoveInput(), empty, 600);
    EXPECT_EQ(state.velocity.y, -t.maxFallSpeed);
    EXPECT_EQ(state.velocity.x, 0);
}

// A floor that ends at x = 0 over nothing.
class Ledge : public ::testing::Test {
  protected:
    // Walks off the edge and returns the body just after it left the ground.
    MoveState walkOff() {
        MoveState state = standingAt({-1, 0.001f, 0});
        int steps = stepUntil(state, forwardInput(), world, 120,
                              [](const MoveState& s) { return !(s.flags & kOnGround); });
        EXPECT_LT(steps, 120);
        return state;
    }

    MoveInput press(MoveState& state, float holdSeconds) {
        MoveInput input = forwardInput();
        stepUntil(state, input, world, int(std::lround(holdSeconds / kDt)));
        input.jump = true;
        stepMovement(state, input, world, kDt, t);
        return input;
    }

    const MoveTuning t;
    CollisionWorld world = makeWorld({makeBox({-50, -1, -5}, {0, 0, 5})});
};

TEST_F(Ledge, CoyoteJumpThenOneAirJumpThenNothing) {
    MoveState state = walkOff();
    press(state, 0.1f);  // within coyote time
    EXPECT_EQ(state.velocity.y, t.jumpSpeed());
    EXPECT_EQ(state.airJumps, 1);
    EXPECT_EQ(state.coyoteTimer, 0);

    press(state, 0.1f);
    EXPECT_EQ(state.airJumps, 0);
    EXPECT_GE(state.velocity.y, t.doubleJumpSpeed());

    float before = state.velocity.y;
    press(state, 0.1f);
    EXPECT_EQ(state.airJumps, 0);
    EXPECT_LT(state.velocity.y, before);  // only gravity
}

TEST_F(Ledge, AfterCoyoteTimeTheFirstPressIsTheAirJump) {
    MoveState state = walkOff();
    float fall = 0;
    press(state, 0.25f);
    fall = state.velocity.y;
    EXPECT_EQ(state.airJumps, 0);
    EXPECT_EQ(fall, t.doubleJumpSpeed());  // from a fall, the air jump gives its full speed
}

// A body walking at a step of the given height from x = 1 on.
struct StepCase {
    float height;
    bool jump;
    bool climbs;
};

class Steps : public ::testing::TestWithParam<StepCase> {};

TEST_P(Steps, ClimbedWhileWalkingUpToTheStepHeight) {
    const StepCase c = GetParam();
    CollisionWorld world = makeWorld({floorBox(), makeBox({1, 0, -5}, {5, c.height, 5})});
    MoveState state = standingAt({0.6f, 0.001f, 0});
    state.velocity = {4, 0, 0};
    MoveInput input = forwardInput();
    input.jump = c.jump;
    stepMovement(state, input, world, kDt, MoveTuning());
    if (c.climbs) {
        EXPECT_FLOAT_EQ(state.position.y, c.height + 0.001f);
        EXPECT_GT(state.position.x, 0.65f);
        EXPECT_TRUE(state.flags & kOnGround);
    } else {
        EXPECT_LT(state.position.y, c.height);
        EXPECT_FLOAT_EQ(state.position.x, 1 - 0.35f - 0.001f);
        EXPECT_EQ(state.velocity.x, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Movement, Steps,
                         ::testing::Values(StepCase{0.5f, false, true},
                                           StepCase{0.6f, false, false},
                                           StepCase{0.5f, true, false}));

TEST(Movement, CrouchIsKeptUnderALowCeiling) {
    CollisionWorld world = makeWorld({floorBox(), makeBox({-2, 1.5f, -2}, {2, 3, 2})});
    struct Case {
        float x;
        bool staysCrouched;
    };
    for (Case c : {Case{0, true}, Case{5, false}}) {
        MoveState state = standingAt({c.x, 0.001f, 0});
        state.flags = kOnGround | kCrouched;
        stepUntil(state, MoveInput(), world, 5);
        EXPECT_EQ(bool(state.flags & kCrouched), c.staysCrouched) << c.x;
        EXPECT_EQ(state.eyeHeight < 1.3f, c.staysCrouched) << c.x;
    }
}

class Slides : public ::testing::Test {
  protected:
    // A body running along +x at the speed, then a crouch press.
    MoveState slideAt(float speed, MoveState state = MoveState()) {
        if (state.flags == 0) state = standingAt({-40, 0.001f, 0});
        state.velocity = {speed, 0, 0};
        crouch.crouch = true;
        stepMovement(state, crouch, world, kDt, t);
        return state;
    }

    const MoveTuning t;
    CollisionWorld world = makeWorld({floorBox()});
    MoveInput crouch;
};

TEST_F(Slides, StartAboveMinimumSpeedWithBoost) {
    MoveState slow = slideAt(t.slideMinSpeed);
    EXPECT_EQ(slow.flags, kOnGround | kCrouched);
    EXPECT_LT(slow.horizontalSpeed(), t.slideMinSpeed);

    MoveState state = slideAt(6);
    EXPECT_EQ(state.flags, kOnGround | kCrouched | kSliding);
    float boosted = 6 + t.slideBoost;
    float expected = boosted * std::pow(t.slideDecay, kDt) - t.slideFriction * kDt;
    EXPECT_NEAR(state.horizontalSpeed(), expected, 1e-4f);
    EXPECT_EQ(state.slideCooldown, t.slideCooldown);

    // The boost never lifts the speed above the cap, nor lowers it.
    EXPECT_LT(slideAt(8).horizontalSpeed(), t.slideBoostCap);
    EXPECT_NEAR(slideAt(12).horizontalSpeed(),
                12 * std::pow(t.slideDecay, kDt) - t.slideFriction * kDt, 1e-4f);
}

TEST_F(Slides, SecondSlideWithinCooldownGetsNoBoost) {
    MoveState state = slideAt(6);
    state.prevCrouch = false;  // released and pressed again
    state.flags = kOnGround;
    state = slideAt(6, state);
    EXPECT_TRUE(state.flags & kSliding);
    EXPECT_LT(state.horizontalSpeed(), 6);

    state.slideCooldown = 0;  // 2 s later
    state.prevCrouch = false;
    state.flags = kOnGround;
    state = slideAt(6, state);
    EXPECT_GT(state.horizontalSpeed(), 6 + t.slideBoost - 0.1f);
}

TEST_F(Slides, SlideEndsBelowItsEndSpeed) {
    MoveState state = slideAt(6);
    int steps = stepUntil(state, crouch, world, 600,
                          [](const MoveState& s) { return !(s.flags & kSliding); });
    ASSERT_LT(steps, 600);
    EXPECT_LT(state.horizontalSpeed(), t.slideEndSpeed);
    EXPECT_GT(state.horizontalSpeed(), t.slideEndSpeed - 0.2f);
    EXPECT_EQ(state.flags, kOnGround | kCrouched);
    EXPECT_NEAR(state.fovScale, 1.1f, 0.02f);  // eased toward the slide's field of view
}

TEST_F(Slides, JumpOrReleasingCrouchEndsTheSlide) {
    MoveState jumped = slideAt(6);
    MoveInput jump = crouch;
    jump.jump = true;
    stepMovement(jumped, jump, world, kDt, t);
    EXPECT_FALSE(jumped.flags & kSliding);
    EXPECT_EQ(jumped.velocity.y, t.jumpSpeed());

    MoveState released = slideAt(6);
    stepMovement(released, MoveInput(), world, kDt, t);
    EXPECT_EQ(released.flags, kOnGround);
}

TEST(Movement, WalksUpARampSolid) {
    MapSolid ramp;
    ramp.shape = MapSolid::Shape::wedge;
    ramp.center = {6, 1, 0};
    ramp.half = {4, 1, 3};  // rises 2 over 8 along +x
    CollisionWorld world = makeWorld({floorBox()}, {ramp});
    ASSERT_EQ(world.solids.size(), 1u);
    MoveState state = standingAt({0, 0.001f, 0});
    stepUntil(state, forwardInput(), world, 100);
    EXPECT_GT(state.position.x, 5);
    // The front edge of the hull rests on the slope.
    EXPECT_NEAR(state.position.y, (state.position.x + 0.35f - 2) / 4, 0.05f);
    EXPECT_TRUE(state.flags & kOnGround);
    EXPECT_FALSE(world.overlaps(playerHull(state.position + vec3{0, 0.01f, 0}, kStandingHeight)));
}

}  // namespace
