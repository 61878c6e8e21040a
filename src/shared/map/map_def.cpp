/*
 * Names and parses surface materials, builds rotation quaternions from degrees, and converts a
 * MapDef to and from its binary form. serialize writes the header fields and then the box, solid,
 * prop and spawn lists, each preceded by a 32-bit count. deserialize reads back in exactly that
 * order, so a field added to one must be added to the other at the same position.
 */
#include "shared/map/map_def.h"

#include <cmath>

#include "shared/math/angles.h"
#include "shared/net/byte_buffer.h"

const char* const kSurfaceNames[5] = {"concrete", "metal", "wood", "rubber", "light"};

const char* surfaceName(Surface s) {
    auto index = static_cast<unsigned>(s);
    // Out-of-range enum values clamp to index 4 instead of reading past the table.
    return kSurfaceNames[index > 4 ? 4 : index];
}

bool parseSurface(const std::string& text, Surface& out) {
    // The comparison is exact and case-sensitive; when nothing matches, out is left unchanged.
    for (unsigned i = 0; i < 5; ++i) {
        if (text == kSurfaceNames[i]) {
            out = static_cast<Surface>(i);
            return true;
        }
    }
    return false;
}

quat turned(float yaw, float pitch, float roll) {
    auto half = [](float degrees) { return degrees * math::kRadiansPerDegree * 0.5f; };
    quat qroll{std::cos(half(roll)), 0, 0, std::sin(half(roll))};
    quat qpitch{std::cos(half(pitch)), std::sin(half(pitch)), 0, 0};
    // Yaw is negated here. In the product qyaw * qpitch * qroll, roll acts on a vector first and
    // yaw last.
    quat qyaw{std::cos(half(-yaw)), 0, std::sin(half(-yaw)), 0};
    return qyaw * qpitch * qroll;
}

namespace {

Surface surfaceFromByte(uint8_t b) {
    // Bytes above 4 become light, matching surfaceName's clamp, so an unknown surface byte never
    // fails decoding.
    return static_cast<Surface>(b > 4 ? 4 : b);
}

constexpr uint8_t kHasColorBit = 0x80;

}  // namespace

void MapDef::serialize(ByteWriter& w) const {
    w.str(name);
    w.u32(sky);
    w.vec3(sun);
    w.f32(killy);
    w.u32(uint32_t(boxes.size()));
    for (const MapBox& b : boxes) {
        w.vec3(b.min);
        w.vec3(b.max);
        w.u32(b.color);
        w.f32(b.glow);
        w.u8(uint8_t(b.surface));
    }
    w.u32(uint32_t(solids.size()));
    for (const MapSolid& s : solids) {
        // Shapes 0..2 fit in the low seven bits, and the top bit records hasColor.
        w.u8(uint8_t(uint8_t(s.shape) | (s.hasColor ? kHasColorBit : 0)));
        w.vec3(s.center);
        w.vec3(s.half);
        w.f32(s.rotation.x);
        w.f32(s.rotation.y);
        w.f32(s.rotation.z);
        w.f32(s.rotation.w);
        w.u32(s.color);
        w.f32(s.glow);
        w.u8(uint8_t(s.surface));
    }
    w.u32(uint32_t(props.size()));
    for (const MapProp& p : props) {
        w.str(p.name);
        w.vec3(p.position);
        w.f32(p.yaw);
        w.f32(p.scale);
        w.u32(p.color);
        w.str(p.tag);
    }
    w.u32(uint32_t(spawns.size()));
    for (const MapSpawn& s : spawns) {
        w.vec3(s.position);
        w.f32(s.yaw);
    }
}

bool MapDef::deserialize(ByteReader& r) {
    name = r.str();
    sky = r.u32();
    sun = r.vec3();
    killy = r.f32();

    // A count is trusted only after the reader is known to be intact and the
    // count within its limit, so hostile bytes never size a list.
    auto readCount = [&r](size_t limit, size_t& count) {
        count = r.u32();
        return r.ok && count <= limit;
    };

    size_t count = 0;
    if (!readCount(kMaxMapBoxes, count)) return false;
    // r.ok and the limit are already checked, so at most 4096 boxes are allocated here.
    boxes.resize(count);
    for (MapBox& b : boxes) {
        b.min = r.vec3();
        b.max = r.vec3();
        b.color = r.u32();
        b.glow = r.f32();
        b.surface = surfaceFromByte(r.u8());
    }

    if (!readCount(kMaxMapSolids, count)) return false;
    solids.resize(count);
    for (MapSolid& s : solids) {
        uint8_t kind = r.u8();
        // After the colour bit is masked off, a value of 3 or more is no known shape. Returning
        // here leaves the lists read so far filled.
        if ((kind & 0x7F) > 2) return false;
        s.shape = static_cast<MapSolid::Shape>(kind & 0x7F);
        s.hasColor = (kind & kHasColorBit) != 0;
        s.center = r.vec3();
        s.half = r.vec3();
        s.rotation.x = r.f32();
        s.rotation.y = r.f32();
        s.rotation.z = r.f32();
        s.rotation.w = r.f32();
        s.color = r.u32();
        s.glow = r.f32();
        s.surface = surfaceFromByte(r.u8());
    }

    if (!readCount(kMaxMapProps, count)) return false;
    props.resize(count);
    for (MapProp& p : props) {
        p.name = r.str();
        p.position = r.vec3();
        p.yaw = r.f32();
        p.scale = r.f32();
        p.color = r.u32();
        p.tag = r.str();
    }

    if (!readCount(kMaxMapSpawns, count)) return false;
    spawns.resize(count);
    for (MapSpawn& s : spawns) {
        s.position = r.vec3();
        s.yaw = r.f32();
    }
    // Element reads are not checked one by one; a short read in the spawn list is caught only by
    // this final check.
    return r.ok;
}
