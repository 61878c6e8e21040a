#include "shared/map/solid_shape.h"

#include <cmath>

#include "shared/math/angles.h"

namespace {

constexpr int kCylinderSides = 12;

void buildBox(const vec3& h, Polyhedron& shape) {
    for (int i = 0; i < 8; ++i) {
        shape.vertices.push_back(
            {(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z});
    }
    shape.faces = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                   {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
}

// A ramp rising from the low edge at -x to the full-height back face at +x.
void buildWedge(const vec3& h, Polyhedron& shape) {
    shape.vertices = {{-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, -h.y, h.z},
                      {-h.x, -h.y, h.z},  {h.x, h.y, -h.z},  {h.x, h.y, h.z}};
    shape.faces = {{0, 1, 2, 3}, {1, 4, 5, 2}, {0, 3, 5, 4}, {0, 4, 1}, {3, 2, 5}};
}

// A 12-sided prism about y with radius hx; hz plays no part.
void buildCylinder(const vec3& h, Polyhedron& shape) {
    for (int i = 0; i < kCylinderSides; ++i) {
        // The angle is computed in floats so every build gives bit-identical vertices.
        float a = (float(i) * math::kTwoPi) / float(kCylinderSides);
        float c = std::cos(a);
        float s = std::sin(a);
        shape.vertices.push_back({c * h.x, -h.y, s * h.x});
        shape.vertices.push_back({c * h.x, h.y, s * h.x});
    }
    for (int i = 0; i < kCylinderSides; ++i) {
        int next = (i + 1) % kCylinderSides;
        shape.faces.push_back({2 * i, 2 * i + 1, 2 * next + 1, 2 * next});
    }
    std::vector<int> bottom;
    std::vector<int> top;
    for (int i = 0; i < kCylinderSides; ++i) {
        bottom.push_back(2 * i);
        top.push_back(2 * i + 1);
    }
    shape.faces.push_back(std::move(bottom));
    shape.faces.push_back(std::move(top));
}

}  // namespace

Polyhedron solidShape(const MapSolid& solid) {
    Polyhedron shape;
    switch (solid.shape) {
        case MapSolid::Shape::wedge:
            buildWedge(solid.half, shape);
            break;
        case MapSolid::Shape::cylinder:
            buildCylinder(solid.half, shape);
            break;
        default:
            buildBox(solid.half, shape);
            break;
    }
    quat q = solid.rotation.normalized();
    for (vec3& v : shape.vertices) v = solid.center + math::rotate(q, v);
    return shape;
}
