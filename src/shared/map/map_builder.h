#pragma once

#include <cstdint>
#include <string>

#include "shared/map/map_def.h"

// Accent colours and structural greys shared by the built-in maps.
namespace palette {
constexpr uint32_t kRed = 0xFF4D4D;
constexpr uint32_t kOrange = 0xFF8A1F;
constexpr uint32_t kYellow = 0xFFC92E;
constexpr uint32_t kGreen = 0x5BD66B;
constexpr uint32_t kCyan = 0x19D3C5;
constexpr uint32_t kBlue = 0x2E8BFF;
constexpr uint32_t kPurple = 0x9B5DE5;
constexpr uint32_t kPink = 0xF15BB5;
constexpr uint32_t kSlab = 0x9C9C9C;
constexpr uint32_t kStep = 0x6E6E6E;
constexpr uint32_t kDark = 0x4A4D55;
constexpr uint32_t kWall = 0xD6D6D6;
}  // namespace palette

// Draws a map in code. Everything added is turned `turns` quarter turns about
// the vertical axis, (x, z) -> (-z, x) per turn, so a map can draw one quarter
// and repeat it for the other three.
struct Builder {
    MapDef map;
    int turns = 0;

    // The point (x, z) turned by the current quarter turns.
    void turn(float& x, float& z) const;

    // An axis-aligned concrete box between two corners given in any order.
    void box(float x0, float y0, float z0, float x1, float y1, float z1, uint32_t color,
             float glow);
    // Floor, four walls 1.5 thick and their glowing trim, centred on the origin (9 boxes).
    void room(float hx, float hz, float height, uint32_t trimColor, uint32_t floorColor);
    // A body from min(y0, y1) to max(y0, y1) with glow 0.3 and a glowing cap 0.15 thick
    // on y1; callers give the top second.
    void wall(float x0, float z0, float x1, float z1, float y0, float y1, uint32_t color);
    void prop(const std::string& name, float x, float y, float z, float yaw, uint32_t color,
              float scale = 1, const std::string& tag = {});
    // A shaped solid turned about the vertical axis by yaw, plus the quarter turns.
    void solid(MapSolid::Shape shape, vec3 center, vec3 half, float yaw, uint32_t color,
               float glow);
    // A spawn at the turned point, facing the map's centre.
    void spawn(float x, float y, float z);
    // A spawn at the turned point with a fixed facing, increased by the quarter turns.
    void spawn(float x, float y, float z, float yaw);
};

// The yaw in degrees that faces the origin from (x, z): yaw 0 faces +x, 90 faces +z.
float yawToCentre(float x, float z);
