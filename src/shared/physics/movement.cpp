// One step of the body: buttons and wish direction, then the ground, air or
// wall-run branch chooses a velocity, the body moves in substeps against the
// world, and the outcome sets the new state (landing, wall-run start, ledge
// climb) and eases the view values.

#include "shared/physics/movement.h"

#include <algorithm>
#include <cmath>

#include "shared/physics/movement_steps.h"

namespace physics {
namespace {

// Degrees times this give radians for the sine and cosine of the yaw.
constexpr float kDegreesToRadians = 0.017453292f;
// The most a substep may travel on any one axis; substepCount divides the step's travel by it.
constexpr float kMaxSubstepLength = 0.2f;
// Far beyond any speed the model reaches; bounds the work of a corrupt velocity.
constexpr int kMaxSubsteps = 1024;

// The wish direction of the input and its amount (0 to 1), and the view's right.
void wish(Step& s) {
    // Yaw 0 faces +x: forward is (cos, 0, sin) and right is (-sin, 0, cos). For example, yaw 90
    // gives forward (0, 0, 1) and right (-1, 0, 0).
    float radians = s.input.yaw * kDegreesToRadians;
    float sn = std::sin(radians);
    float cs = std::cos(radians);
    float f = s.input.forward;
    // Backward input is weaker; with default tuning, -1 becomes -0.6.
    if (f < 0) f *= s.tuning.backwardScale;
    vec3 w = vec3{cs, 0, sn} * f + vec3{-sn, 0, cs} * s.input.strafe;
    float length = w.length();
    // With no input, direction and amount keep the values the Step started with. Diagonal input
    // such as forward 1 and strafe 1 has length about 1.414, so amount is capped at 1.
    if (length > 0) {
        s.direction = w / length;
        s.amount = length > 1 ? 1 : length;
    }
    s.right = {-sn, 0, cs};
}

// The body rises first, then moves onto the ledge.
void continueLedgeClimb(Step& s) {
    MoveState& m = s.state;
    m.mantleRemaining -= s.dt;
    // q is the climb's progress from 0 to 1 and is held at 1 once the time runs out. The first 65%
    // of it raises y and the last 35% moves x and z. At q = 0.8, rise is 1 and reach is 0.15 /
    // 0.35, about 0.43.
    float q = m.mantleRemaining < 0 ? 1 : 1 - m.mantleRemaining / m.mantleDuration;
    float rise = std::min(1.0f, q / 0.65f);
    float reach = std::clamp((q - 0.65f) / 0.35f, 0.0f, 1.0f);
    m.position.y = m.mantleStart.y + (m.mantleEnd.y - m.mantleStart.y) * rise;
    m.position.x = m.mantleStart.x + (m.mantleEnd.x - m.mantleStart.x) * reach;
    m.position.z = m.mantleStart.z + (m.mantleEnd.z - m.mantleStart.z) * reach;
    // The climb ends here; the next step sees mantleRemaining at or below 0 and runs normal
    // movement with the exit velocity.
    if (m.mantleRemaining <= 0) {
        m.airJumps = 1;
        m.velocity = m.mantleExitVelocity;
    }
    // Every flag except crouch is cleared, so the body is neither grounded, sliding nor
    // wall-running while climbing.
    m.flags &= kCrouched;
}

// Crouching is kept while there is no room to stand.
void chooseCrouch(Step& s) {
    const MoveState& m = s.state;
    bool wasSliding = m.flags & kSliding;
    // A held crouch only keeps a slide that was already going. Releasing crouch stands up only
    // when the standing hull fits. Under a ceiling the body stays crouched, and the slide
    // continues only while crouch is still held.
    if (!(m.flags & kWallRunning) && s.input.crouch) {
        s.crouched = true;
        s.slidingOn = wasSliding;
    } else if (m.flags & kCrouched) {
        s.crouched = s.world.overlaps(playerHull(m.position, kStandingHeight));
        if (s.crouched && s.input.crouch) s.slidingOn = wasSliding;
    }
}

int substepCount(const vec3& v, float dt) {
    // Example: with velocity.x 30 and dt 1/60, the longest travel is 0.5, giving ceil(2.5) = 3
    // substeps. The negated test also catches NaN, which compares false and yields 1 substep, and
    // huge values, which yield 1024. Zero velocity yields 1.
    float longest = std::max({std::fabs(v.x * dt), std::fabs(v.y * dt), std::fabs(v.z * dt)});
    float count = std::ceil(longest / kMaxSubstepLength);
    if (!(count <= float(kMaxSubsteps))) return count > 0 ? kMaxSubsteps : 1;
    return std::max(1, int(count));
}

// Moves the body by its velocity in substeps of at most 0.2 units per axis. The
// per-substep displacement is fixed up front: a component zeroed by a hit is
// tried again in the later substeps.
void moveBody(Step& s) {
    MoveState& m = s.state;
    int count = substepCount(m.velocity, s.dt);
    vec3 delta = m.velocity * s.dt / float(count);
    for (int i = 0; i < count; ++i) {
        // x is moved before z, each on its own. A blocked move first tries a step-up. If that
        // fails, the velocity on that axis is zeroed and the contact normal points against the
        // move.
        for (int axis : {0, 2}) {
            float d = axis == 0 ? delta.x : delta.z;
            vec3 before = m.position;
            if (!physics::moveAxis(s.world, m.position, s.height, axis, d)) continue;
            if (s.stepAllowed && physics::stepUp(s.world, m.position, before, s.height, axis, d,
                                                 s.tuning.stepHeight)) {
                continue;
            }
            float facing = d > 0 ? -1.0f : 1.0f;
            if (axis == 0) {
                m.velocity.x = 0;
                s.contact = {facing, 0, 0};
            } else {
                m.velocity.z = 0;
                s.contact = {0, 0, facing};
            }
            s.touched = true;
        }
        // Vertical movement comes after horizontal. A hit while falling counts as landing, and
        // hitting a ceiling also zeroes the rising speed.
        if (physics::moveAxis(s.world, m.position, s.height, 1, delta.y)) {
            m.velocity.y = 0;
            if (delta.y < 0) s.landed = true;
        }
        // Shaped solids are resolved after the boxes. Only the part of the velocity going into a
        // pushed wall is removed, because vn is capped at 0.
        physics::LeaveSolidsResult out =
            physics::leaveSolids(s.world, m.position, s.height, s.liftAllowed, s.tuning.stepHeight);
        if (out.grounded && m.velocity.y <= 0) {
            m.velocity.y = 0;
            s.landed = true;
        }
        if (out.ceiling && m.velocity.y > 0) m.velocity.y = 0;
        if (out.wall) {
            float vn = std::min(0.0f, math::dot(m.velocity, out.wallNormal));
            m.velocity -= out.wallNormal * vn;
            s.contact = out.wallNormal;
            s.touched = true;
        }
    }
}

// A body that walked (not jumped) off a step stays on the ground below it.
bool snapToGround(Step& s) {
    MoveState& m = s.state;
    float reach = s.tuning.stepHeight;
    vec3 probe = m.position;
    // The probe finds box ground within step height, and drop finds solid ground. With solid
    // ground in reach the body sits 0.001 above it, but never below the box ground the probe
    // found.
    bool probeHit = physics::moveAxis(s.world, probe, s.height, 1, -reach);
    float g = s.world.drop(playerHull(m.position, s.height), reach);
    if (g < reach) {
        float y = m.position.y - g + 0.001f;
        if (probeHit) y = std::max(y, probe.y);
        m.position = {probe.x, y, probe.z};
        return true;
    }
    if (probeHit) {
        m.position = probe;
        return true;
    }
    return false;
}

void becomeGrounded(Step& s) {
    MoveState& m = s.state;
    // timeSinceLanding restarts only when this step began in the air, because the branches set
    // airborne. Rebuilding the flags clears any wall run.
    if (s.airborne) m.timeSinceLanding = 0;
    m.flags = uint8_t((s.crouched ? kCrouched : 0) | kOnGround | (s.slidingOn ? kSliding : 0));
    s.viewSliding = s.slidingOn;
}

void becomeAirborne(Step& s) {
    MoveState& m = s.state;
    uint8_t crouchBit = s.crouched ? kCrouched : 0;
    // Priority: a continuing wall run, then a held crouch, which blocks any new climb or wall run.
    // A wall touched while moving comes next; facing it starts a ledge climb attempt. Without a
    // touch, the code only searches beside the body when it has input and did not jump.
    if (s.wallRunContinues) {
        m.flags = crouchBit | kWallRunning;
        s.viewWallRunning = true;
        return;
    }
    m.flags = crouchBit;
    if (s.input.crouch) return;
    if (s.touched) {
        bool facingWall = s.amount > 0 && math::dot(s.direction, s.contact) < -0.64f;
        if (facingWall && startLedgeClimb(s)) return;
        startWallRun(s);
        return;
    }
    if (s.jumped || s.amount == 0) return;
    findWallBeside(s);
    startWallRun(s);
}

// The view values ease toward the state's targets.
void updateView(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    float eyeTarget = s.crouched ? kCrouchedEyeHeight : kEyeHeight;
    // Each ease covers min(1, rate × dt) of the remaining gap per step. At dt 1/60 the eye height
    // closes about 23% of the gap.
    m.eyeHeight += (eyeTarget - m.eyeHeight) * std::min(1.0f, 14 * s.dt);
    float tilt = 0;
    if (s.viewWallRunning) {
        tilt = math::dot(s.right, m.wallNormal) > 0 ? t.wallRunTilt : -t.wallRunTilt;
    }
    m.viewRoll += (tilt - m.viewRoll) * std::min(1.0f, 10 * s.dt);
    float fovTarget = s.viewSliding ? t.slideFov : 1;
    m.fovScale += (fovTarget - m.fovScale) * std::min(1.0f, 8 * s.dt);
}

}  // namespace
}  // namespace physics

void MoveState::reset(const vec3& at) {
    *this = MoveState();
    position = at;
}

float MoveState::horizontalSpeed() const {
    return std::sqrt(velocity.x * velocity.x + velocity.z * velocity.z);
}

float MoveTuning::jumpSpeed() const {
    // v = sqrt(2gh) rises exactly h under gravity g; the defaults give sqrt(45), about 6.71.
    return std::sqrt(2 * gravity * jumpHeight);
}

float MoveTuning::doubleJumpSpeed() const {
    return std::sqrt(2 * gravity * doubleJumpHeight);
}

void stepMovement(MoveState& state, const MoveInput& input, const CollisionWorld& world, float dt,
                  const MoveTuning& tuning) {
    // The negated test also rejects NaN.
    if (!(dt > 0)) return;
    using namespace physics;
    Step s{state, input, world, dt, tuning};

    // A press counts only on the step where the button is held and was not held on the previous
    // step.
    s.jumpPressed = input.jump && !state.prevJump;
    s.crouchPressed = input.crouch && !state.prevCrouch;
    s.redirectPressed = input.redirect && !state.prevRedirect;
    state.prevJump = input.jump;
    state.prevCrouch = input.crouch;
    state.prevRedirect = input.redirect;
    state.slideCooldown = std::max(0.0f, state.slideCooldown - dt);
    state.wallCooldown = std::max(0.0f, state.wallCooldown - dt);
    state.timeSinceJump += dt;
    state.timeSinceLanding += dt;
    wish(s);

    // A ledge climb replaces the crouch choice, the branches and collision for the whole step.
    if (state.mantleRemaining > 0) {
        continueLedgeClimb(s);
        s.crouched = state.flags & kCrouched;
        updateView(s);
        return;
    }

    chooseCrouch(s);
    bool wasOnGround = state.flags & kOnGround;
    // A slide can start only after an armed state, which comes from being in the air or a fresh
    // crouch press. groundBranch disarms it when it checks a slide.
    if (!wasOnGround || s.crouchPressed) state.slideArmed = true;

    if (state.flags & kWallRunning) {
        wallRunBranch(s);
    } else if (!wasOnGround) {
        airBranch(s);
    } else {
        groundBranch(s);
    }

    // The branch chose s.vy; the fall speed is capped at maxFallSpeed.
    state.velocity.y = std::max(s.vy, -tuning.maxFallSpeed);
    if (!wasOnGround) {
        s.stepAllowed = false;
        s.liftAllowed = false;
    }
    s.height = s.crouched ? kCrouchingHeight : kStandingHeight;
    moveBody(s);

    // A ground snap is tried only when stepping is still allowed, meaning the step started on the
    // ground without a jump, and the body is not rising.
    if (s.landed || (s.stepAllowed && state.velocity.y <= 0 && snapToGround(s))) {
        becomeGrounded(s);
    } else {
        becomeAirborne(s);
    }
    updateView(s);
}
