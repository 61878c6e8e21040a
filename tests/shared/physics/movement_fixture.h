#pragma once

// Small worlds and a stepping helper for the movement tests.

#include <gtest/gtest.h>

#include <functional>

#include "shared/map/map_def.h"
#include "shared/physics/collision_world.h"
#include "shared/physics/movement.h"

constexpr float kDt = 1.0f / 60.0f;

inline MapBox makeBox(vec3 min, vec3 max) {
    MapBox box;
    box.min = min;
    box.max = max;
    return box;
}

// A world of the given boxes and solids.
inline CollisionWorld makeWorld(std::vector<MapBox> boxes, std::vector<MapSolid> solids = {}) {
    MapDef map;
    map.boxes = std::move(boxes);
    map.solids = std::move(solids);
    CollisionWorld world;
    world.build(map);
    return world;
}

// A floor 100 x 100 whose top is at y = 0.
inline MapBox floorBox() {
    return makeBox({-50, -1, -50}, {50, 0, 50});
}

// A body standing on the floor at rest.
inline MoveState standingAt(vec3 at) {
    MoveState state;
    state.reset(at);
    state.flags = kOnGround;
    return state;
}

inline MoveInput forwardInput(float yaw = 0) {
    MoveInput input;
    input.forward = 1;
    input.yaw = yaw;
    return input;
}

// Steps up to `limit` times with the input, stopping early when `until` holds;
// the number of steps taken.
inline int stepUntil(MoveState& state, const MoveInput& input, const CollisionWorld& world,
                     int limit, const std::function<bool(const MoveState&)>& until = nullptr) {
    const MoveTuning tuning;
    for (int i = 0; i < limit; ++i) {
        stepMovement(state, input, world, kDt, tuning);
        if (until && until(state)) return i + 1;
    }
    return limit;
}
