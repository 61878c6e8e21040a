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

// Run long enough to settle: the ground speed the input asks for (walking 4.3375,
// sprinting 6.5, crouched 2, backward input counting 0.6).
TEST(Movement, InputAmountSetsTheSettledGroundSpeed) {
    struct Case {
        const char* name;
        float forward, strafe;
        bool sprint, crouch;
        float speed;
        vec3 heading;  // yaw 0 faces +x; right is +z
    };
    const float diagonal = std::sqrt(0.5f);
    const Case cases[] = {
        {"forward", 1, 0, false, false, 4.3375f, {1, 0, 0}},
        {"backward is 0.6", -1, 0, false, false, 4.3375f * 0.6f, {-1, 0, 0}},
        {"strafe right", 0, 1, false, false, 4.3375f, {0, 0, 1}},
        {"diagonal is not faster", 1, 1, false, false, 4.3375f, {diagonal, 0, diagonal}},
        {"half forward", 0.5f, 0, false, false, 4.3375f * 0.5f, {1, 0, 0}},
        {"sprint", 1, 0, true, false, 6.5f, {1, 0, 0}},
        {"sprint backward walks", -1, 0, true, false, 4.3375f * 0.6f, {-1, 0, 0}},
        {"sprint strafing walks", 0, 1, true, false, 4.3375f, {0, 0, 1}},
        {"crouched", 1, 0, false, true, 2, {1, 0, 0}},
        {"crouched sprint", 1, 0, true, true, 2, {1, 0, 0}},
    };
    CollisionWorld world = makeWorld({floorBox()});
    for (const Case& c : cases) {
        MoveState state = standingAt({0, 0.001f, 0});
        MoveInput input;
        input.forward = c.forward;
        input.strafe = c.strafe;
        input.sprint = c.sprint;
        input.crouch = c.crouch;
        stepUntil(state, input, world, 120);
        EXPECT_NEAR(state.horizontalSpeed(), c.speed, 1e-4f) << c.name;
        vec3 heading = vec3::normalize({state.velocity.x, 0, state.velocity.z});
        EXPECT_NEAR(heading.x, c.heading.x, 1e-4f) << c.name;
        EXPECT_NEAR(heading.z, c.heading.z, 1e-4f) << c.name;
        EXPECT_EQ(state.flags, kOnGround | (c.crouch ? kCrouched : 0)) << c.name;
        EXPECT_FLOAT_EQ(state.position.y, 0.001f) << c.name;
        EXPECT_NEAR(state.eyeHeight, c.crouch ? 0.95f : 1.62f, 1e-4f) << c.name;
    }
}

// From rest the ground adds the wish speed times 10 a second; friction takes 4 times
// the speed a second, but never less than 4 times 2.5.
TEST(Movement, GroundAccelerationAndFrictionFollowTheirRates) {
    CollisionWorld world = makeWorld({floorBox()});
    MoveState state = standingAt({0, 0.001f, 0});
    stepMovement(state, forwardInput(), world, kDt, MoveTuning());
    const float first = 4.3375f * 10 * kDt;
    EXPECT_NEAR(state.velocity.x, first, 1e-6f);
    MoveInput sprint = forwardInput();
    sprint.sprint = true;
    stepMovement(state, sprint, world, kDt, MoveTuning());
    EXPECT_NEAR(state.velocity.x, first - 4 * 2.5f * kDt + 6.5f * 10 * kDt, 1e-5f);

    struct Case {
        float speed, after;
    };
    for (Case c : {Case{4, 4 - 4 * 4 * kDt}, Case{2, 2 - 4 * 2.5f * kDt}, Case{0.1f, 0}}) {
        state = standingAt({0, 0.001f, 0});
        state.velocity = {0, 0, c.speed};
        stepMovement(state, MoveInput(), world, kDt, MoveTuning());
        EXPECT_NEAR(state.velocity.z, c.after, 1e-6f) << c.speed;
        EXPECT_EQ(state.velocity.x, 0) << c.speed;
    }
}

// In the air the input adds 12.5 a second toward it, up to a wish speed of 1.5.
TEST(Movement, AirSteeringAddsUpToItsWishSpeed) {
    CollisionWorld empty;
    MoveState state;
    state.reset({0, 100, 0});
    stepMovement(state, forwardInput(), empty, kDt, MoveTuning());
    EXPECT_NEAR(state.velocity.x, 12.5f * kDt, 1e-6f);
    EXPECT_NEAR(state.velocity.y, -15 * kDt, 1e-6f);
    stepUntil(state, forwardInput(), empty, 60);
    EXPECT_NEAR(state.velocity.x, 1.5f, 1e-6f);
    MoveInput half = forwardInput();
    half.forward = 0.5f;
    state.velocity = {};
    stepUntil(state, half, empty, 60);
    EXPECT_NEAR(state.velocity.x, 0.75f, 1e-6f);
}

TEST(Movement, HeldJumpHopsOnEveryLandingLowerAfterTheFirst) {
    const MoveTuning t;
    const float jumpSpeed = std::sqrt(2 * 15 * 1.5f);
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
    EXPECT_EQ(launches[0], jumpSpeed);
    EXPECT_EQ(t.jumpSpeed(), jumpSpeed);
    EXPECT_EQ(t.doubleJumpSpeed(), jumpSpeed);
    for (size_t i = 1; i < launches.size(); ++i) {
        // Each later hop starts within the hop window of its landing.
        EXPECT_EQ(launches[i], jumpSpeed * std::sqrt(0.75f)) << i;
    }
    for (size_t i = 1; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i] / peaks[0], 0.75f, 0.03f) << i;
    EXPECT_NEAR(peaks[0], 1.5f, 0.1f);
}

TEST(Movement, WithoutAWorldABodyFallsUntilTerminalSpeed) {
    CollisionWorld empty;
    MoveState state;
    state.reset({0, 100, 0});
    stepUntil(state, MoveInput(), empty, 60);
    EXPECT_NEAR(state.velocity.y, -15, 1e-3f);  // one second of gravity
    EXPECT_EQ(state.flags, 0);
    stepUntil(state, MoveInput(), empty, 600);
    EXPECT_EQ(state.velocity.y, -50);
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
    const float jumpSpeed = std::sqrt(2 * 15 * 1.5f);
    CollisionWorld world = makeWorld({makeBox({-50, -1, -5}, {0, 0, 5})});
};

TEST_F(Ledge, CoyoteJumpThenOneAirJumpThenNothing) {
    MoveState state = walkOff();
    press(state, 0.1f);  // within coyote time
    EXPECT_EQ(state.velocity.y, jumpSpeed);
    EXPECT_EQ(state.airJumps, 1);
    EXPECT_EQ(state.coyoteTimer, 0);

    float rising = state.velocity.y;
    press(state, 0.1f);  // six steps of gravity, then the press
    EXPECT_EQ(state.airJumps, 0);
    // Half the air jump's speed on top of a rise, or all of it.
    EXPECT_NEAR(state.velocity.y, std::max(rising - 6 * 15 * kDt + 0.5f * jumpSpeed, jumpSpeed),
                1e-4f);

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
    EXPECT_EQ(fall, jumpSpeed);  // from a fall, the air jump gives its full speed
    // It steers to 4.5 toward the input, the walking speed of 4.3375 being lower.
    EXPECT_NEAR(state.velocity.x, 4.5f, 1e-5f);
}

// The coyote time is 0.2 s: a press in the 12th step after the last one on the
// ground jumps from it, a press in the 14th is the air jump.
TEST_F(Ledge, CoyoteTimeLastsTwoTenthsOfASecond) {
    struct Case {
        int airSteps;
        bool fromTheGround;
    };
    for (Case c : {Case{11, true}, Case{13, false}}) {
        MoveState state = walkOff();
        MoveInput input = forwardInput();
        stepUntil(state, input, world, c.airSteps);
        input.jump = true;
        stepMovement(state, input, world, kDt, t);
        EXPECT_EQ(state.airJumps, c.fromTheGround ? 1 : 0) << c.airSteps;
        EXPECT_EQ(state.coyoteTimer, 0) << c.airSteps;
    }
}

// A ground jump within 0.1 s of landing is lower (0.75 of the height) and takes 0.3
// off a horizontal speed above 11.25, never below it.
TEST(Movement, QuickReJumpIsPenalisedWithinTheHopWindow) {
    struct Case {
        float sinceLanding;
        float speed;
        float launch;
        float speedAfter;
    };
    const float jumpSpeed = std::sqrt(2 * 15 * 1.5f);
    const float hop = jumpSpeed * std::sqrt(0.75f);
    const Case cases[] = {
        {0.095f, 8, hop, 8},         {0.095f, 11.4f, hop, 11.25f}, {0.095f, 13, hop, 12.7f},
        {0.105f, 13, jumpSpeed, 13}, {1, 8, jumpSpeed, 8},
    };
    CollisionWorld world = makeWorld({floorBox()});
    for (const Case& c : cases) {
        MoveState state = standingAt({0, 0.001f, 0});
        state.timeSinceLanding = c.sinceLanding - kDt;
        state.velocity = {c.speed, 0, 0};
        MoveInput input;
        input.jump = true;
        stepMovement(state, input, world, kDt, MoveTuning());
        EXPECT_EQ(state.velocity.y, c.launch) << c.sinceLanding << " " << c.speed;
        EXPECT_NEAR(state.velocity.x, c.speedAfter, 1e-5f) << c.sinceLanding << " " << c.speed;
    }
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
    // A slide under it ends when crouch is released, though the body stays crouched.
    MoveState state = standingAt({0, 0.001f, 0});
    state.flags = kOnGround | kCrouched | kSliding;
    state.velocity = {6, 0, 0};
    stepMovement(state, MoveInput(), world, kDt, MoveTuning());
    EXPECT_EQ(state.flags, kOnGround | kCrouched);
    EXPECT_NEAR(state.velocity.x, 6 - 4 * 6 * kDt, 1e-5f);  // ground friction, no slide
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

// A slide starts above 5 units a second; its start adds 3.75 up to 10, never
// taking speed away; then it keeps 0.7 of its speed a second less 1.25 a second.
TEST_F(Slides, StartAboveMinimumSpeedWithBoost) {
    MoveState slow = slideAt(5);
    EXPECT_EQ(slow.flags, kOnGround | kCrouched);
    EXPECT_NEAR(slow.horizontalSpeed(), 5 - 4 * 5 * kDt, 1e-5f);  // ground friction only

    struct Case {
        float speed;
        float boosted;
    };
    for (Case c : {Case{5.2f, 8.95f}, Case{6, 9.75f}, Case{8, 10}, Case{12, 12}}) {
        MoveState state = slideAt(c.speed);
        EXPECT_EQ(state.flags, kOnGround | kCrouched | kSliding) << c.speed;
        EXPECT_NEAR(state.horizontalSpeed(), c.boosted * std::pow(0.7f, kDt) - 1.25f * kDt, 1e-5f)
            << c.speed;
        EXPECT_EQ(state.slideCooldown, 2) << c.speed;
        EXPECT_NEAR(state.fovScale, 1 + 0.1f * 8 * kDt, 1e-6f) << c.speed;
    }
}

TEST_F(Slides, SecondSlideWithinCooldownGetsNoBoost) {
    MoveState state = slideAt(6);
    state.prevCrouch = false;  // released and pressed again
    state.flags = kOnGround;
    state = slideAt(6, state);
    EXPECT_TRUE(state.flags & kSliding);
    EXPECT_NEAR(state.horizontalSpeed(), 6 * std::pow(0.7f, kDt) - 1.25f * kDt, 1e-5f);

    state.slideCooldown = 0;  // 2 s later
    state.prevCrouch = false;
    state.flags = kOnGround;
    state = slideAt(6, state);
    EXPECT_NEAR(state.horizontalSpeed(), 9.75f * std::pow(0.7f, kDt) - 1.25f * kDt, 1e-5f);
}

TEST_F(Slides, SlideEndsBelowItsEndSpeed) {
    MoveState state = slideAt(6);
    int steps = stepUntil(state, crouch, world, 600,
                          [](const MoveState& s) { return !(s.flags & kSliding); });
    ASSERT_LT(steps, 600);
    EXPECT_LT(state.horizontalSpeed(), 2.25f);
    EXPECT_GT(state.horizontalSpeed(), 2.25f - 0.2f);
    EXPECT_EQ(state.flags, kOnGround | kCrouched);
    EXPECT_NEAR(state.fovScale, 1.1f, 0.02f);  // eased toward the slide's field of view
}

TEST_F(Slides, JumpOrReleasingCrouchEndsTheSlide) {
    MoveState jumped = slideAt(6);
    MoveInput jump = crouch;
    jump.jump = true;
    stepMovement(jumped, jump, world, kDt, t);
    EXPECT_FALSE(jumped.flags & kSliding);
    EXPECT_EQ(jumped.velocity.y, std::sqrt(2 * 15 * 1.5f));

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

// A redirect press bends the horizontal velocity toward the input: at 0.7 of the
// way until 0.2 s after a jump, then less until 0.5 s, never by more than 0.7 times 6.5.
TEST(Movement, RedirectBendsTowardTheInputWithinItsWindowAndLimit) {
    struct Case {
        float sinceJump;
        float speed;
        float k;
        bool limited;
    };
    const Case cases[] = {
        {0.1f, 3, 0.7f, false},
        {0.35f, 3, 0.7f * (0.5f - 0.35f) / (0.5f - 0.2f), false},
        {0.6f, 3, 0, false},
        {0.1f, 10, 0.7f, true},
    };
    CollisionWorld empty;
    for (const Case& c : cases) {
        MoveState state;
        state.reset({0, 100, 0});
        state.velocity = {c.speed, 0, 0};
        state.timeSinceJump = c.sinceJump - kDt;
        MoveInput input;
        input.strafe = 1;  // +z at yaw 0
        input.redirect = true;
        stepMovement(state, input, empty, kDt, MoveTuning());

        const float steered = 12.5f * kDt;  // air steering comes first
        const float h = std::sqrt(c.speed * c.speed + steered * steered);
        vec3 change = vec3{-c.speed, 0, h - steered} * c.k;
        if (c.limited) change *= 0.7f * 6.5f / change.length();
        EXPECT_NEAR(state.velocity.x, c.speed + change.x, 1e-4f) << c.sinceJump << " " << c.speed;
        EXPECT_NEAR(state.velocity.z, steered + change.z, 1e-4f) << c.sinceJump << " " << c.speed;
        EXPECT_NEAR(state.velocity.y, -15 * kDt, 1e-6f);
    }
}

// A step moves in substeps of at most 0.2 units per axis, but in no more than
// 1024 of them: at 60000 units a second a step is 1024 substeps of 1000 / 1024,
// which pass over a wall 0.05 thick between two of them; at 6000 a second, 500
// substeps of 0.2 meet the same wall.
TEST(Movement, SubstepsAreAtMostTwoTenthsLongAndAtMost1024) {
    CollisionWorld world = makeWorld({makeBox({1.35f, -20, -20}, {1.4f, 20, 20})});
    struct Case {
        float speed;
        float endX;
    };
    for (Case c : {Case{60000, 1000}, Case{6000, 1.35f - 0.35f - 0.001f}}) {
        MoveState state;
        state.reset({0, 10, 0});
        state.velocity = {c.speed, 0, 0};
        stepMovement(state, MoveInput(), world, kDt, MoveTuning());
        EXPECT_NEAR(state.position.x, c.endX, 1e-3f) << c.speed;
    }
}
