// How a body meets the world: sweeping one axis at a time against the boxes,
// stepping up onto low ledges, and being pushed out of the shaped solids.

#include <cmath>

#include "shared/physics/movement.h"

namespace {

// Keeps a resolved body just clear of the face it was snapped to.
constexpr float kSkin = 0.001f;
// A step that gains no more than this is no step.
constexpr float kMinStepGain = 0.01f;
constexpr int kLeavePasses = 4;
// Push-out directions steeper than this are floors or ceilings, not walls.
constexpr float kFloorNormalY = 0.7f;
constexpr float kMinHorizontalPush = 0.0001f;

float& component(vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

float component(const Aabb& box, int axis, bool high) {
    const vec3& corner = high ? box.max : box.min;
    return axis == 0 ? corner.x : axis == 1 ? corner.y : corner.z;
}

// True when `after` overlaps a box that `before` does not.
bool overlapsNewBox(const CollisionWorld& world, const Aabb& before, const Aabb& after) {
    bool found = false;
    world.visitBoxes([&] { return after; },
                     [&](const Aabb& box) {
                         found = found ||
                                 (strictlyOverlap(after, box) && !strictlyOverlap(before, box));
                         return false;
                     });
    return found;
}

}  // namespace

Aabb playerHull(const vec3& position, float height) {
    return {{position.x - kHullHalfWidth, position.y, position.z - kHullHalfWidth},
            {position.x + kHullHalfWidth, position.y + height, position.z + kHullHalfWidth}};
}

namespace physics {

bool moveAxis(const CollisionWorld& world, vec3& position, float height, int axis, float delta) {
    if (delta == 0) return false;
    float& coordinate = component(position, axis);
    coordinate += delta;
    bool hit = false;
    auto hull = [&] { return playerHull(position, height); };
    world.visitBoxes(hull, [&](const Aabb& box) {
        if (!strictlyOverlap(hull(), box)) return false;
        hit = true;
        if (axis == 1) {
            coordinate = delta > 0 ? box.min.y - height - kSkin : box.max.y + kSkin;
        } else if (delta > 0) {
            coordinate = component(box, axis, false) - kHullHalfWidth - kSkin;
        } else {
            coordinate = component(box, axis, true) + kHullHalfWidth + kSkin;
        }
        return true;
    });
    return hit;
}

bool stepUp(const CollisionWorld& world, vec3& position, const vec3& from, float height, int axis,
            float delta, float stepHeight) {
    vec3 test = from;
    test.y += stepHeight;
    if (world.overlaps(playerHull(test, height))) return false;
    component(test, axis) += delta;
    if (world.overlaps(playerHull(test, height))) return false;
    moveAxis(world, test, height, 1, -stepHeight);
    if (test.y <= from.y + kMinStepGain) return false;
    position = test;
    return true;
}

LeaveSolidsResult leaveSolids(const CollisionWorld& world, vec3& position, float height,
                              bool allowLift, float maxLift) {
    LeaveSolidsResult result;
    if (world.solids.empty()) return result;
    // Pushes along the horizontal part of d; false when it has none.
    auto sideways = [](const vec3& d, float p, vec3& next, LeaveSolidsResult& step) {
        float w = std::sqrt(d.x * d.x + d.z * d.z);
        if (w < kMinHorizontalPush) return false;
        float distance = p / w + kSkin;
        next.x += d.x / w * distance;
        next.z += d.z / w * distance;
        step.wall = true;
        step.wallNormal = {d.x / w, 0, d.z / w};
        return true;
    };
    for (int pass = 0; pass < kLeavePasses; ++pass) {
        vec3 d;
        float p = 0;
        const Aabb hull = playerHull(position, height);
        if (!world.penetration(hull, d, p)) break;
        vec3 next = position;
        LeaveSolidsResult step;
        if (d.y > kFloorNormalY) {
            next.y += p / d.y + kSkin;
            step.grounded = true;
        } else if (d.y < -kFloorNormalY) {
            next.y -= p / -d.y + kSkin;
            step.ceiling = true;
        } else {
            // A wall low enough to stand on is climbed rather than pushed against.
            if (allowLift) {
                float t = world.lift(hull, maxLift);
                vec3 raised = position;
                raised.y += t + kSkin;
                if (t >= 0 && !world.overlaps(playerHull(raised, height))) {
                    position = raised;
                    result.grounded = true;
                    continue;
                }
            }
            if (!sideways(d, p, next, step)) next.y += p + kSkin;
        }
        // The shallowest way out of a solid may lead into a box, such as down
        // into the floor from under a sloping overhang. A body left in a box
        // would be thrown to the box's far side by its next axis move, so the
        // body is pushed back sideways instead, or, failing that, left where
        // it is until it moves on.
        if (overlapsNewBox(world, hull, playerHull(next, height))) {
            next = position;
            step = LeaveSolidsResult();
            bool vertical = d.y > kFloorNormalY || d.y < -kFloorNormalY;
            if (!vertical || !sideways(d, p, next, step)) break;
            if (overlapsNewBox(world, hull, playerHull(next, height))) break;
        }
        position = next;
        result.grounded = result.grounded || step.grounded;
        result.ceiling = result.ceiling || step.ceiling;
        if (step.wall) {
            result.wall = true;
            result.wallNormal = step.wallNormal;
        }
    }
    return result;
}

}  // namespace physics
