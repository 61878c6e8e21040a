// An airborne body that meets a wall may climb onto the ledge above it or run
// along it; a body that pushes toward a wall close beside it reaches for it.

#include <algorithm>
#include <cmath>

#include "shared/physics/movement_steps.h"

namespace physics {
namespace {

constexpr float kLedgeReach = 0.3f;
constexpr float kWallReach = 0.4f;
constexpr float kSameWallDot = 0.9f;
constexpr float kPushToward = 0.3f;
constexpr float kMaxWallNormalY = 0.3f;
constexpr int kReachBisections = 12;

// True when the hull at x or z (axis 0 or 2) moved by offset overlaps anything.
bool blockedBeside(const Step& s, int axis, float offset) {
    vec3 p = s.state.position;
    if (axis == 0) {
        p.x += offset;
    } else {
        p.z += offset;
    }
    return s.world.overlaps(playerHull(p, s.height));
}

// Moves the body toward a wall found beside it. Boxes stop it where it
// touches them; a shaped wall does not stop moveAxis, so a move that would end
// inside one is cut back, by bisection, to the longest clear move.
void reachWall(Step& s, const vec3& from, const vec3& offset) {
    MoveState& m = s.state;
    if (!s.world.overlaps(playerHull(m.position, s.height))) return;
    float clear = 0;
    float blocked = 1;
    for (int i = 0; i < kReachBisections; ++i) {
        float mid = (clear + blocked) * 0.5f;
        if (s.world.overlaps(playerHull(from + offset * mid, s.height))) {
            blocked = mid;
        } else {
            clear = mid;
        }
    }
    m.position = from + offset * clear;
}

}  // namespace

bool startLedgeClimb(Step& s) {
    MoveState& m = s.state;
    const vec3& n = s.contact;
    vec3 probe = m.position - vec3{n.x, 0, n.z} * kLedgeReach;
    float top = s.world.top(playerHull(probe, s.height), m.position.y);
    float h = top - m.position.y;
    if (!(h > 0 && h <= s.tuning.mantleMaxHeight)) return false;
    vec3 above{m.position.x, top + 0.001f, m.position.z};
    vec3 end{probe.x, top + 0.001f, probe.z};
    if (s.world.overlaps(playerHull(above, s.height))) return false;
    if (s.world.overlaps(playerHull(end, s.height))) return false;
    m.mantleStart = m.position;
    m.mantleEnd = end;
    m.mantleDuration = 0.1f * h + 0.12f;
    m.mantleRemaining = m.mantleDuration;
    vec3 exit{m.velocity.x, 0, m.velocity.z};
    float speed = exit.length();
    if (speed > s.tuning.runSpeed) exit *= s.tuning.runSpeed / speed;
    m.mantleExitVelocity = exit;
    m.velocity = {};
    return true;
}

void startWallRun(Step& s) {
    MoveState& m = s.state;
    const MoveTuning& t = s.tuning;
    const vec3& n = s.contact;
    bool allowed = s.touched && !s.jumped;
    // The wall last left may be run again only after its cooldown, from below.
    if (math::dot(m.lastWallNormal, n) > kSameWallDot) {
        allowed = allowed && m.wallCooldown <= 0 && m.position.y < m.lastWallHeight;
    }
    if (!allowed) return;
    float d = m.velocity.x * n.x + m.velocity.z * n.z;
    vec3 along{m.velocity.x - d * n.x, -d * n.y, m.velocity.z - d * n.z};
    if (along.length() < t.wallRunMinSpeed) return;
    m.awayTime = 0;
    m.wallJumpGrace = 0;
    m.wallRunTime = 0;
    m.wallNormal = n;
    m.coyoteTimer = 0;
    m.airJumps = 1;
    m.velocity.x = along.x;
    m.velocity.z = along.z;
    m.velocity.y =
        std::min(m.velocity.y + t.wallRunStartLift, t.wallRunLiftScale * t.wallRunMaxVertical);
    m.flags = uint8_t((s.crouched ? kCrouched : 0) | kWallRunning);
    s.viewWallRunning = true;
}

void findWallBeside(Step& s) {
    MoveState& m = s.state;
    const vec3& dir = s.direction;
    // A box wall on x, then on z, in the direction of the push.
    for (int axis : {0, 2}) {
        float toward = axis == 0 ? dir.x : dir.z;
        float side = 0;
        if (toward < -kPushToward) {
            side = -1;
        } else if (toward > kPushToward) {
            side = 1;
        }
        if (side == 0 || !blockedBeside(s, axis, side * kWallReach)) continue;
        vec3 normal = axis == 0 ? vec3{-side, 0, 0} : vec3{0, 0, -side};
        vec3 from = m.position;
        float reach = -kWallReach * (normal.x + normal.z);
        physics::moveAxis(s.world, m.position, s.height, axis, reach);
        reachWall(s, from, axis == 0 ? vec3{reach, 0, 0} : vec3{0, 0, reach});
        s.contact = normal;
        s.touched = true;
        return;
    }
    if (s.world.solids.empty()) return;
    // A shaped wall: what a hull widened by the reach is pushed out of.
    Aabb wide = playerHull(m.position, s.height);
    wide.min.x -= kWallReach;
    wide.max.x += kWallReach;
    wide.min.z -= kWallReach;
    wide.max.z += kWallReach;
    vec3 d;
    float p = 0;
    if (!s.world.penetration(wide, d, p) || !(std::fabs(d.y) < kMaxWallNormalY)) return;
    vec3 n = vec3::normalize({d.x, 0, d.z});
    if (!(math::dot(dir, n) < -kPushToward)) return;
    vec3 from = m.position;
    m.position -= n * std::max(0.0f, kWallReach - p);
    reachWall(s, from, m.position - from);
    s.contact = n;
    s.touched = true;
}

}  // namespace physics
