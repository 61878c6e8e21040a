#include "server/core/movement_check.h"

#include <algorithm>
#include <cmath>

namespace {

// Margins over the model's fastest legal movement.
constexpr float kSpeedMargin = 1.25f;
constexpr float kRiseMargin = 1.2f;
// The body's core: narrower and lower than the hull, so a legal body that
// touches a wall or is lifted onto a slope never counts as inside.
constexpr float kCoreHalfWidth = 0.25f;
constexpr float kCoreBottom = 0.2f;
constexpr float kCoreTop = 1.0f;
// The straight move is traced at this height above the feet: above a step,
// inside the crouched hull.
constexpr float kTraceHeight = 0.6f;

float horizontal(const vec3& v) {
    return std::sqrt(v.x * v.x + v.z * v.z);
}

// How much of the straight segment from a to b lies inside solids: the part
// between the first hit going forward and the first hit coming back.
float insideLength(const CollisionWorld& world, const vec3& a, const vec3& b) {
    vec3 span = b - a;
    float length = span.length();
    if (!(length > 0)) return 0;
    vec3 direction = span / length;
    RayResult forward;
    forward.distance = length;
    world.raycast(a, direction, length, forward);
    if (forward.distance >= length) return 0;
    RayResult back;
    back.distance = length;
    world.raycast(b, direction * -1.0f, length, back);
    return std::max(0.0f, length - forward.distance - back.distance);
}

bool coreInsideSolid(const CollisionWorld& world, const vec3& feet) {
    Aabb core{{feet.x - kCoreHalfWidth, feet.y + kCoreBottom, feet.z - kCoreHalfWidth},
              {feet.x + kCoreHalfWidth, feet.y + kCoreTop, feet.z + kCoreHalfWidth}};
    return world.overlaps(core);
}

}  // namespace

MovementBounds MovementBounds::fromTuning(const MoveTuning& t) {
    MovementBounds b;
    // The fastest a body gets on its own: a hop chain kept at the floor of the
    // hop loss, a boosted slide or a wall-run, whichever is fastest.
    float cruise = std::max({t.hopSpeedFloor, t.slideBoostCap, t.wallRunSpeed});
    // For a moment a wall jump adds its push and its steer to that.
    b.peakSpeed = (cruise + t.wallJumpPush + t.wallJumpSteer) * kSpeedMargin;
    // Over most of a second the push and the air control average out to less
    // than the steer and the air speed on top of the cruise.
    b.sustainedSpeed = cruise + t.wallJumpSteer + t.airSpeed;
    // A jump followed at once by an air jump rises fastest.
    b.riseSpeed = (t.jumpSpeed() + 0.5f * t.doubleJumpSpeed()) * kRiseMargin;
    b.fallSpeed = t.maxFallSpeed * kRiseMargin;
    b.stepRise = t.stepHeight;
    b.timeAllowance = 0.1f;
    // A client process that stalls and then sends the frames it owes at once
    // (or a network that holds them) compresses its path in server time: over
    // a window of 0.9 s, a body at the hop floor passes after a stall of half a
    // second, while three times the running speed is still caught.
    b.windowAllowance = 0.15f;
    b.distanceSlack = 0.5f;
    b.window = 0.9f;
    b.solidSlack = 0.3f;
    b.cornerRate = 5.0f;
    b.longSilence = 0.25f;
    return b;
}

void restartTrack(MovementTrack& track, const vec3& position, double now) {
    track.position = position;
    track.time = now;
    track.path = 0;
    track.samples[0] = {now, 0};
    track.next = 1;
    track.count = 1;
}

namespace {

// The newest sample at least `window` seconds before now; null when the track
// holds none that old.
const MovementTrack::Sample* windowStart(const MovementTrack& track, double now, double window) {
    for (size_t i = 1; i <= track.count; ++i) {
        const MovementTrack::Sample& s =
            track.samples[(track.next + MovementTrack::kSamples - i) % MovementTrack::kSamples];
        if (now - s.time >= window) return &s;
    }
    return nullptr;
}

}  // namespace

MoveVerdict judgeMove(const MovementTrack& track, const vec3& to, double now,
                      const CollisionWorld& world, const MovementBounds& b) {
    MoveVerdict v;
    v.elapsed = float(std::max(0.0, now - track.time));
    float allowed = v.elapsed + b.timeAllowance;
    vec3 move = to - track.position;
    float across = horizontal(move);

    if (across > b.peakSpeed * allowed + b.distanceSlack) {
        v.refusal = MoveRefusal::Speed;
        v.distance = across;
        return v;
    }
    if (const MovementTrack::Sample* start = windowStart(track, now, b.window)) {
        float span = float(now - start->time);
        float path = float(track.path + across - start->path);
        if (path > b.sustainedSpeed * (span + b.windowAllowance) + b.distanceSlack) {
            v.refusal = MoveRefusal::Speed;
            v.distance = path;
            v.elapsed = span;
            return v;
        }
    }
    // Stairs and slopes lift a body as it moves across them.
    if (move.y > b.riseSpeed * allowed + b.stepRise + across) {
        v.refusal = MoveRefusal::Vertical;
        v.distance = move.y;
        return v;
    }
    if (-move.y > b.fallSpeed * allowed + b.distanceSlack) {
        v.refusal = MoveRefusal::Vertical;
        v.distance = -move.y;
        return v;
    }
    bool through = false;
    if (v.elapsed <= b.longSilence) {
        vec3 lift{0, kTraceHeight, 0};
        float inside = insideLength(world, track.position + lift, to + lift);
        through = inside > b.solidSlack + b.cornerRate * v.elapsed;
    }
    if (through || coreInsideSolid(world, to)) {
        v.refusal = MoveRefusal::Solid;
        v.distance = move.length();
    }
    return v;
}

void acceptMove(MovementTrack& track, const vec3& to, double now) {
    track.path += horizontal(to - track.position);
    track.position = to;
    track.time = now;
    track.samples[track.next] = {now, track.path};
    track.next = (track.next + 1) % MovementTrack::kSamples;
    if (track.count < MovementTrack::kSamples) ++track.count;
}
