// The three branches of a movement step: on the ground (running, sliding,
// jumping), in the air (steering, coyote, air and wall jumps) and on a wall.

#include <algorithm>
#include <cmath>

#include "shared/physics/movement_steps.h"

namespace physics {
namespace {

constexpr float kMinRescaleSpeed = 0.0001f;
constexpr float kStillSpeed = 0.01f;
constexpr float kMaxSteerAdd = 1000000;
constexpr float kWallCooldown = 0.35f;

void setHorizontalSpeed(vec3& v, float speed) {
    float h = std::sqrt(v.x * v.x + v.z * v.z);
    if (h < kMinRescaleSpeed) return;
    float scale = speed / h;
    v.x *= scale;
    v.z *= scale;
}

// Speed toward the wish direction up to a wish speed, as in the air and slides.
void steer(Step& s) {
    MoveState& m = s.state;
    float add = s.tuning.airSpeed * s.amount - math::dot(m.velocity, s.direction);
    if (add > 0) m.velocity += s.direction * std::min(add, s.tuning.airAccel * s.dt);
}

// A short while after a jump, a press bends the horizontal velocity toward
// the wish direction, weaker as the jump ages.
void redirect(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    if (!(s.amount > 0 && m.timeSinceJump < t.redirectWindow)) return;
    float k = 1;
    if (m.timeSinceJump > t.redirectFullTime) {
        k = (t.redirectWindow - m.timeSinceJump) /
            std::max(0.01f, t.redirectWindow - t.redirectFullTime);
    }
    k *= t.redirectStrength;
    float h = m.horizontalSpeed();
    vec3 change = (s.direction * h - vec3{m.velocity.x, 0, m.velocity.z}) * k;
    float limit = t.redirectLimitScale * t.runSpeed;
    float length = change.length();
    if (length > limit) change *= limit / length;
    m.velocity += change;
}

void groundMove(Step& s, float speed) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    float h = m.horizontalSpeed();
    if (h < kStillSpeed) {
        m.velocity.x = 0;
        m.velocity.z = 0;
    } else {
        float slowed = std::max(0.0f, h - t.friction * std::max(h, t.stopSpeed) * s.dt);
        m.velocity.x *= slowed / h;
        m.velocity.z *= slowed / h;
    }
    float add = speed * s.amount - math::dot(m.velocity, s.direction);
    if (add > 0) {
        add = std::min(add, speed * t.groundAccel * s.dt);
        m.velocity.x += s.direction.x * add;
        m.velocity.z += s.direction.z * add;
    }
    s.vy = -t.gravity * s.dt;
    s.slidingOn = false;
}

void slide(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    float speed = m.horizontalSpeed();
    setHorizontalSpeed(
        m.velocity, std::max(0.0f, speed * std::pow(t.slideDecay, s.dt) - t.slideFriction * s.dt));
    steer(s);
    s.slidingOn = m.horizontalSpeed() >= t.slideEndSpeed;
    s.vy = -t.gravity * s.dt;
}

// A jump within the hop window of a landing is lower and costs speed.
void groundJump(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    m.velocity.y = t.jumpSpeed();
    if (m.timeSinceLanding < t.hopWindow) {
        m.velocity.y = t.jumpSpeed() * std::sqrt(t.hopHeightScale);
        float h = m.horizontalSpeed();
        if (h > t.hopSpeedFloor) {
            setHorizontalSpeed(m.velocity, std::max(t.hopSpeedFloor, h - t.hopSpeedLoss));
        }
    }
    m.coyoteTimer = 0;
    m.timeSinceJump = 0;
    s.jumped = true;
    s.slidingOn = false;
    s.stepAllowed = false;
    s.liftAllowed = false;
    s.airborne = true;
    if (s.redirectPressed) redirect(s);
    s.vy = m.velocity.y;
}

// Off a wall: away from it, up, and a little toward the wish direction. The
// caller applies a redirect press.
void wallJump(Step& s, const vec3& n) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    float d = m.velocity.x * n.x + m.velocity.z * n.z;
    m.velocity.x =
        m.velocity.x - d * n.x + t.wallJumpPush * n.x + s.direction.x * t.wallJumpSteer * s.amount;
    m.velocity.z =
        m.velocity.z - d * n.z + t.wallJumpPush * n.z + s.direction.z * t.wallJumpSteer * s.amount;
    m.velocity.y = t.wallJumpUp;
    m.wallCooldown = 0;
    m.wallJumpGrace = 0;
    m.airJumps = 1;
    m.timeSinceJump = 0;
    m.lastWallNormal = n;
    m.lastWallHeight = m.position.y;
    s.jumped = true;
    s.stepAllowed = false;
    s.liftAllowed = false;
}

// The second jump in the air: it steers toward the input without gaining speed
// beyond the larger of the steer speed and the speed before it.
void airJump(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    m.airJumps -= 1;
    if (s.amount > 0) {
        float before = m.horizontalSpeed();
        float add = t.doubleJumpSteer - math::dot(s.direction, m.velocity);
        if (add > 0) m.velocity += s.direction * std::min(add, kMaxSteerAdd);
        float cap = std::max(t.doubleJumpSteer, before);
        if (m.horizontalSpeed() > cap) setHorizontalSpeed(m.velocity, cap);
    }
    m.velocity.y = std::max(m.velocity.y + 0.5f * t.doubleJumpSpeed(), t.doubleJumpSpeed());
    m.timeSinceJump = 0;
}

// Leaving the wall pushes off it; with grace a wall jump stays possible briefly.
void leaveWall(Step& s, const vec3& n, bool grace) {
    MoveState& m = s.state;
    m.wallCooldown = kWallCooldown;
    m.velocity += n * s.tuning.wallDetachPush;
    m.lastWallNormal = n;
    m.lastWallHeight = m.position.y;
    m.wallJumpGrace = grace ? s.tuning.coyoteTime : 0;
    if (s.redirectPressed) redirect(s);
    s.vy = m.velocity.y;
    s.jumped = false;
}

// Running on: speed toward the wall-run speed while pushing along, fading at
// the end of the run; gravity returns over the ramp time.
void keepRunning(Step& s, const vec3& along, float a, bool runningAlong) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    if (m.wallRunTime > t.wallRunFadeStart) {
        float w = std::max(0.01f, t.wallRunMaxTime - t.wallRunFadeStart);
        a *= std::pow(1 - t.wallRunFadeLoss, s.dt / w);
    } else if (runningAlong && a < t.wallRunSpeed) {
        a = std::min(t.wallRunSpeed,
                     a + (1 - a / t.wallRunSpeed) * t.wallRunAccel * s.dt + 0.5f * s.dt);
    } else if (!runningAlong) {
        a = std::max(0.0f, a - t.friction * s.dt);
    }
    float r = std::min(1.0f, m.wallRunTime / std::max(0.01f, t.wallRunGravityRamp));
    float vy = 0;
    if (runningAlong) {
        vy = m.velocity.y - r * t.gravity * s.dt;
        float ceiling = t.wallRunLiftScale * t.wallRunMaxVertical;
        if (m.wallRunTime <= t.wallRunFadeStart && vy < ceiling) {
            vy = std::min(ceiling, vy + t.wallRunLiftScale * t.wallRunLiftAccel * s.dt);
        }
    } else {
        vy = m.velocity.y - t.gravity * std::max(t.wallRunIdleGravity, r) * s.dt;
    }
    s.vy = std::clamp(vy, -t.wallRunMaxVertical, t.wallRunMaxVertical);
    m.velocity.x = along.x * a;
    m.velocity.z = along.z * a;
    s.wallRunContinues = true;
}

}  // namespace

void groundBranch(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    m.airJumps = 1;
    m.wallJumpGrace = 0;
    m.lastWallNormal = {};
    m.coyoteTimer = t.coyoteTime;
    s.airborne = false;

    if (!s.slidingOn && s.crouched && m.slideArmed) {
        m.slideArmed = false;
        float speed = m.horizontalSpeed();
        if (speed > t.slideMinSpeed) {
            // Slides started within the cooldown of the last one get no boost.
            if (m.slideCooldown <= 0) {
                setHorizontalSpeed(
                    m.velocity, std::max(speed, std::min(speed + t.slideBoost, t.slideBoostCap)));
            }
            m.slideCooldown = t.slideCooldown;
            if (s.input.jump) {
                groundJump(s);
            } else {
                slide(s);
            }
            return;
        }
    }
    // Jump is held, not pressed: holding it hops again on every landing.
    if (s.input.jump) {
        groundJump(s);
    } else if (s.slidingOn) {
        slide(s);
    } else {
        float speed = t.walkSpeed;
        if (s.crouched) {
            speed = t.crouchSpeed;
        } else if (s.input.sprint && s.input.forward > 0) {
            speed = t.runSpeed;
        }
        groundMove(s, speed);
    }
}

void airBranch(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    steer(s);
    bool jumpedNow = false;
    if (s.jumpPressed) {
        if (m.wallJumpGrace > 0) {
            // The late wall jump redirects like any wall jump, and then once more as an
            // air jump below: a client predicting its own body must do the same.
            wallJump(s, m.lastWallNormal);
            if (s.redirectPressed) redirect(s);
            jumpedNow = true;
        } else if (m.coyoteTimer > 0) {
            m.velocity.y = t.jumpSpeed();
            m.timeSinceJump = 0;
            jumpedNow = true;
        } else if (m.airJumps >= 1) {
            airJump(s);
            jumpedNow = true;
        }
    }
    if (jumpedNow) {
        s.stepAllowed = false;
        s.liftAllowed = false;
        m.coyoteTimer = 0;
        m.wallJumpGrace = 0;
    } else {
        m.velocity.y -= t.gravity * s.dt;
        m.coyoteTimer = std::max(0.0f, m.coyoteTimer - s.dt);
        m.wallJumpGrace = std::max(0.0f, m.wallJumpGrace - s.dt);
    }
    if (s.redirectPressed) redirect(s);
    s.vy = m.velocity.y;
    s.airborne = true;
}

void wallRunBranch(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    const vec3 n = m.wallNormal;
    m.wallRunTime += s.dt;
    float d = m.velocity.x * n.x + m.velocity.z * n.z;
    vec3 along{m.velocity.x - d * n.x, -d * n.y, m.velocity.z - d * n.z};
    float a = along.length();
    vec3 u = a > 0 ? along / a : vec3{};

    float push = math::dot(s.direction, n) * s.amount;
    bool runningAlong = false;
    if (s.amount > 0 && push < 0.5f) {
        m.awayTime = 0;
        runningAlong = math::dot(s.direction, u) > -0.5f;
    } else if (push > 0.7f) {
        m.awayTime += s.dt;
    } else {
        m.awayTime = 0;
    }
    float height = (m.flags & kCrouched) ? kCrouchingHeight : kStandingHeight;
    vec3 probe = m.position - vec3{n.x, 0, n.z} * 0.15f;
    bool touching = s.world.overlaps(playerHull(probe, height));

    bool lost = !touching || m.wallRunTime >= t.wallRunMaxTime || a < 0.5f * t.wallRunMinSpeed;
    if (s.jumpPressed) {
        wallJump(s, n);
        if (s.redirectPressed) redirect(s);
        s.vy = m.velocity.y;
    } else if (lost) {
        leaveWall(s, n, true);
    } else if (s.crouchPressed || m.awayTime >= t.wallDetachDelay) {
        leaveWall(s, n, false);
    } else {
        keepRunning(s, u, a, runningAlong);
    }
}

}  // namespace physics
