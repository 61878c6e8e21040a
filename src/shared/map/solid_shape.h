#pragma once

#include <vector>

#include "shared/map/map_def.h"

// A convex polyhedron in world coordinates. Each face lists at least three
// vertex indices around its boundary; the winding carries no meaning.
struct Polyhedron {
    std::vector<vec3> vertices;
    std::vector<std::vector<int>> faces;
};

// The placed shape of a solid: box (8 vertices, 6 faces), wedge (6, 5) or
// 12-sided cylinder (24, 14), built around the origin, turned by the solid's
// normalised rotation and moved to its centre. Vertex and face order are fixed:
// renderers and the collision world rely on them. Any unknown shape is a box.
Polyhedron solidShape(const MapSolid& solid);
