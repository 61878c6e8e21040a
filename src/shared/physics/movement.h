#pragma once

// The movement model of a player body, shared with the game client, which runs
// it for its own body: one stepMovement call advances a MoveState by one time
// step. Every value is a 32-bit float; the same state, input, world, step and
// tuning always give the same bits.

#include <cstdint>

#include "shared/math/vec3.h"
#include "shared/physics/collision_world.h"

// One step of intent.
struct MoveInput {
    float forward = 0;  // [-1, 1], forward (+) or backward (-)
    float strafe = 0;   // [-1, 1], right (+) or left (-)
    float yaw = 0;      // heading in degrees; 0 faces +x, 90 faces +z
    bool jump = false;
    bool crouch = false;
    bool sprint = false;
    bool redirect = false;  // acts on the press only
};

// The bits of MoveState::flags; players' stateFlags on the wire mean the same.
enum MoveFlag : uint8_t {
    kOnGround = 1,
    kCrouched = 2,
    kSliding = 4,
    kWallRunning = 8,
};

// Eye heights above the feet: where shots start and the view sits.
constexpr float kEyeHeight = 1.62f;
constexpr float kCrouchedEyeHeight = 0.95f;

// The body.
struct MoveState {
    vec3 position;  // centre of the feet
    vec3 velocity;
    uint8_t flags = 0;  // MoveFlag bits
    vec3 wallNormal;
    vec3 lastWallNormal;  // of the wall last left or jumped from; zero once on the ground
    float lastWallHeight = 0;
    float wallRunTime = 0;
    float wallCooldown = 0;
    float awayTime = 0;
    float wallJumpGrace = 0;
    float coyoteTimer = 0;
    float timeSinceJump = 1;
    float timeSinceLanding = 1;
    int32_t airJumps = 1;
    float slideCooldown = 0;
    bool slideArmed = false;
    bool prevJump = false;
    bool prevCrouch = false;
    bool prevRedirect = false;
    float mantleRemaining = 0;  // a ledge climb is in progress while above 0
    float mantleDuration = 0;
    vec3 mantleStart;
    vec3 mantleEnd;
    vec3 mantleExitVelocity;
    float eyeHeight = kEyeHeight;
    float viewRoll = 0;
    float fovScale = 1;

    bool operator==(const MoveState&) const = default;

    // At rest at the position, every other field at its default.
    void reset(const vec3& at);
    float horizontalSpeed() const;
};

// The constants of the model; the server uses the defaults.
struct MoveTuning {
    float gravity = 15;
    float maxFallSpeed = 50;
    float walkSpeed = 4.3375f;
    float runSpeed = 6.5f;  // also the mantle exit cap and the redirect limit's scale
    float crouchSpeed = 2;
    float backwardScale = 0.6f;
    float groundAccel = 10;
    float friction = 4;  // also the wall-run slowdown without along-wall input
    float stopSpeed = 2.5f;
    float airAccel = 12.5f;  // air and slide
    float airSpeed = 1.5f;   // air and slide
    float jumpHeight = 1.5f;
    float doubleJumpHeight = 1.5f;
    float doubleJumpSteer = 4.5f;
    float coyoteTime = 0.2f;  // also the wall-jump grace
    float hopWindow = 0.1f;
    float hopHeightScale = 0.75f;
    float hopSpeedLoss = 0.3f;
    float hopSpeedFloor = 11.25f;
    float redirectFullTime = 0.2f;
    float redirectWindow = 0.5f;
    float redirectStrength = 0.7f;
    float redirectLimitScale = 0.7f;
    float slideMinSpeed = 5;
    float slideBoost = 3.75f;
    float slideBoostCap = 10;
    float slideCooldown = 2;
    float slideFriction = 1.25f;
    float slideDecay = 0.7f;
    float slideEndSpeed = 2.25f;
    float slideFov = 1.1f;
    float wallRunMinSpeed = 2.5f;
    float wallRunSpeed = 10.5f;
    float wallRunAccel = 37.5f;
    float wallRunMaxTime = 1.75f;
    float wallRunGravityRamp = 0.7f;
    float wallRunFadeStart = 1.5f;
    float wallRunFadeLoss = 0.5f;
    float wallRunIdleGravity = 0.7f;
    float wallRunStartLift = 6.25f;
    float wallRunMaxVertical = 5.625f;
    float wallRunLiftAccel = 9;
    float wallRunLiftScale = 0.65f;
    float wallJumpPush = 5.125f;
    float wallJumpUp = 5.75f;
    float wallJumpSteer = 2;
    float wallDetachPush = 1.75f;
    float wallDetachDelay = 0.05f;
    float wallRunTilt = 15;
    float mantleMaxHeight = 2;
    float stepHeight = 0.55f;  // step-up height, ground snap distance and lift limit

    float jumpSpeed() const;
    float doubleJumpSpeed() const;
};

// Body heights and half width of the player hull.
constexpr float kStandingHeight = 1.8f;
constexpr float kCrouchingHeight = 1.1f;
constexpr float kHullHalfWidth = 0.35f;

// The player hull: 0.7 wide in x and z, from the feet up by height.
Aabb playerHull(const vec3& position, float height);

// Advances the body by dt seconds; does nothing when dt is not above 0.
void stepMovement(MoveState& state, const MoveInput& input, const CollisionWorld& world, float dt,
                  const MoveTuning& tuning);

namespace physics {

struct LeaveSolidsResult {
    bool grounded = false;
    bool ceiling = false;
    bool wall = false;
    vec3 wallNormal;  // horizontal unit normal of the last wall push, else zero
};

// Moves along one axis (0 x, 1 y, 2 z) and snaps back out of every box the hull
// then overlaps, in box order; true on a hit. Shaped solids are not considered.
bool moveAxis(const CollisionWorld& world, vec3& position, float height, int axis, float delta);

// Tries the horizontal move from `from` raised by stepHeight and set down again;
// true, with the new position, when it gains height without overlapping anything.
bool stepUp(const CollisionWorld& world, vec3& position, const vec3& from, float height, int axis,
            float delta, float stepHeight);

// Pushes the hull out of the shaped solids, at most four times.
LeaveSolidsResult leaveSolids(const CollisionWorld& world, vec3& position, float height,
                              bool allowLift, float maxLift);

}  // namespace physics
