#pragma once

#include <vector>

#include "shared/map/map_def.h"
#include "shared/map/solid_shape.h"

// Geometry checks of the map tests: whether a player standing at a spawn would be stuck.

// The player's hull at a spawn: 0.7 wide, 1.8 high, feet at the spawn point.
struct Hull {
    vec3 min, max;
};

inline Hull hullAt(const vec3& feet) {
    return {{feet.x - 0.35f, feet.y, feet.z - 0.35f},
            {feet.x + 0.35f, feet.y + 1.8f, feet.z + 0.35f}};
}

// Strict overlap: touching faces do not count.
inline bool overlaps(const Hull& h, const MapBox& b) {
    return h.min.x < b.max.x && h.max.x > b.min.x && h.min.y < b.max.y && h.max.y > b.min.y &&
           h.min.z < b.max.z && h.max.z > b.min.z;
}

// Whether p lies strictly inside the convex polyhedron, by its face planes oriented
// outwards against the centroid.
inline bool insidePolyhedron(const Polyhedron& poly, const vec3& p) {
    vec3 centroid;
    for (const vec3& v : poly.vertices) centroid += v;
    centroid = centroid / float(poly.vertices.size());
    for (const std::vector<int>& face : poly.faces) {
        const vec3& a = poly.vertices[face[0]];
        vec3 n = math::cross(poly.vertices[face[1]] - a, poly.vertices[face[2]] - a);
        if (math::dot(n, centroid - a) > 0) n = -n;
        if (math::dot(n, p - a) >= -1e-4f * n.length()) return false;
    }
    return true;
}

// Samples the hull on a 3 x 4 x 3 grid (shrunk a hair so touching does not count).
inline bool overlaps(const Hull& h, const MapSolid& solid) {
    Polyhedron poly = solidShape(solid);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 3; ++k) {
                vec3 p{h.min.x + 0.01f + (h.max.x - h.min.x - 0.02f) * float(i) / 2,
                       h.min.y + 0.01f + (h.max.y - h.min.y - 0.02f) * float(j) / 3,
                       h.min.z + 0.01f + (h.max.z - h.min.z - 0.02f) * float(k) / 2};
                if (insidePolyhedron(poly, p)) return true;
            }
        }
    }
    return false;
}
