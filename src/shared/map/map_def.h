#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/math/quat.h"
#include "shared/math/vec3.h"

struct ByteWriter;
struct ByteReader;

using math::quat;
using math::vec3;

// Materials; the collision world reports one with every ray hit.
enum class Surface : uint8_t { concrete = 0, metal = 1, wood = 2, rubber = 3, light = 4 };

extern const char* const kSurfaceNames[5];

// The name of a surface; any value above 4 names "light".
const char* surfaceName(Surface s);
// True and sets out when text is exactly one of the five names.
bool parseSurface(const std::string& text, Surface& out);

// The rotation for angles in degrees: roll about +z first, then pitch about +x,
// then yaw about the vertical axis, a positive yaw carrying +x towards +z.
quat turned(float yaw, float pitch, float roll);

// Colours are 0xRRGGBB.
constexpr uint32_t kWhite = 0xFFFFFF;

struct MapBox {
    vec3 min;
    vec3 max;
    uint32_t color = kWhite;
    float glow = 0;
    Surface surface = Surface::concrete;

    bool operator==(const MapBox&) const = default;
};

struct MapSolid {
    enum class Shape : uint8_t { box = 0, wedge = 1, cylinder = 2 };

    Shape shape = Shape::box;
    vec3 center;
    vec3 half{0.5f, 0.5f, 0.5f};
    quat rotation;
    uint32_t color = kWhite;
    float glow = 0;
    bool hasColor = true;  // carries its own colour, glow and surface
    Surface surface = Surface::concrete;

    bool operator==(const MapSolid&) const = default;
};

struct MapProp {
    std::string name;
    vec3 position;
    float yaw = 0;
    float scale = 1;
    uint32_t color = 0;  // 0: no colour of its own
    std::string tag;

    bool operator==(const MapProp&) const = default;
};

struct MapSpawn {
    vec3 position;
    float yaw = 0;

    bool operator==(const MapSpawn&) const = default;
};

// Limits of a map accepted by the text reader or the decoder.
constexpr size_t kMaxMapBoxes = 4096;
constexpr size_t kMaxMapSolids = 4096;
constexpr size_t kMaxMapProps = 1024;
constexpr size_t kMaxMapSpawns = 256;

// One complete arena.
struct MapDef {
    std::string name = "unnamed";
    uint32_t sky = 0xC4D3DE;
    vec3 sun{-0.45f, -1.0f, -0.3f};
    float killy = -30;
    std::vector<MapBox> boxes;
    std::vector<MapSolid> solids;
    std::vector<MapProp> props;
    std::vector<MapSpawn> spawns;

    bool operator==(const MapDef&) const = default;

    // Appends the binary form; never fails and checks no limit.
    void serialize(ByteWriter& w) const;
    // Reads a map, overwriting every field; false on short data, a count over
    // its limit or an unknown solid shape (the map must then be discarded).
    bool deserialize(ByteReader& r);
};
