#pragma once

// Small helpers for tests of the map and collision code.

#include <gtest/gtest.h>

#include "shared/map/map_def.h"

// Each component within tolerance.
inline void expectNear(const vec3& actual, const vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline MapSolid makeSolid(MapSolid::Shape shape, vec3 center, vec3 half, quat rotation = {}) {
    MapSolid solid;
    solid.shape = shape;
    solid.center = center;
    solid.half = half;
    solid.rotation = rotation;
    return solid;
}
