/*
 * Appends boxes, solids, props and spawns to the builder's MapDef, passing each horizontal
 * position through the quarter-turn rotation set by turns before it is stored. Facings of props,
 * solids and fixed-yaw spawns gain 90 degrees per turn, so they rotate with their positions. Box
 * corners are sorted again after turning, because a rotation can swap which corner is smaller.
 */
#include "shared/map/map_builder.h"

#include <algorithm>
#include <cmath>

#include "shared/math/angles.h"

void Builder::turn(float& x, float& z) const {
    // (turns % 4 + 4) % 4 maps negative counts into 0..3, so turns = -1 gives 3 turns. One turn
    // takes (1, 2) to (-2, 1).
    for (int i = 0; i < (turns % 4 + 4) % 4; ++i) {
        float oldX = x;
        x = -z;
        z = oldX;
    }
}

void Builder::box(float x0, float y0, float z0, float x1, float y1, float z1, uint32_t color,
                  float glow) {
    turn(x0, z0);
    turn(x1, z1);
    MapBox b;
    // Turning the corners (0, 0) and (2, 1) once gives (0, 0) and (-1, 2), so min and max put x
    // back in order as -1 to 0.
    b.min = {std::min(x0, x1), std::min(y0, y1), std::min(z0, z1)};
    b.max = {std::max(x0, x1), std::max(y0, y1), std::max(z0, z1)};
    b.color = color;
    b.glow = glow;
    map.boxes.push_back(b);
}

void Builder::room(float hx, float hz, float height, uint32_t trimColor, uint32_t floorColor) {
    constexpr float kThick = 1.5f;
    constexpr float kTrim = 0.25f;
    box(-hx, -1, -hz, hx, 0, hz, floorColor, 0);
    auto wallWithTrim = [&](float x0, float z0, float x1, float z1) {
        box(x0, 0, z0, x1, height, z1, palette::kWall, 0);
        box(x0, height, z0, x1, height + kTrim, z1, trimColor, 1);
    };
    // The -z and +z walls run the full width and cover the corners.
    wallWithTrim(-hx - kThick, -hz - kThick, hx + kThick, -hz);
    // The -x and +x walls below span only -hz to hz, between these two, so no two walls overlap at
    // a corner.
    wallWithTrim(-hx - kThick, hz, hx + kThick, hz + kThick);
    wallWithTrim(-hx - kThick, -hz, -hx, hz);
    wallWithTrim(hx, -hz, hx + kThick, hz);
}

void Builder::wall(float x0, float z0, float x1, float z1, float y0, float y1, uint32_t color) {
    box(x0, std::min(y0, y1), z0, x1, std::max(y0, y1), z1, color, 0.3f);
    box(x0, y1, z0, x1, y1 + 0.15f, z1, color, 1);
}

void Builder::prop(const std::string& name, float x, float y, float z, float yaw, uint32_t color,
                   float scale, const std::string& tag) {
    turn(x, z);
    MapProp p;
    p.name = name;
    p.position = {x, y, z};
    p.yaw = yaw + 90.0f * float(turns);
    p.scale = scale;
    p.color = color;
    p.tag = tag;
    map.props.push_back(p);
}

void Builder::solid(MapSolid::Shape shape, vec3 center, vec3 half, float yaw, uint32_t color,
                    float glow) {
    turn(center.x, center.z);
    MapSolid s;
    s.shape = shape;
    s.center = center;
    s.half = half;
    s.rotation = turned(yaw + 90.0f * float(turns), 0, 0);
    s.color = color;
    s.glow = glow;
    map.solids.push_back(s);
}

void Builder::spawn(float x, float y, float z) {
    turn(x, z);
    map.spawns.push_back({{x, y, z}, yawToCentre(x, z)});
}

void Builder::spawn(float x, float y, float z, float yaw) {
    turn(x, z);
    map.spawns.push_back({{x, y, z}, yaw + 90.0f * float(turns)});
}

float yawToCentre(float x, float z) {
    // This is atan2 of the vector towards the origin. From (0, 10) it returns -90, facing -z.
    return std::atan2(-z, -x) * 180.0f / math::kPi;
}
