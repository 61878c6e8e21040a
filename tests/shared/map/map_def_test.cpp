/*
 * Tests surface names, the turned(yaw, pitch, roll) quaternion builder, and MapDef's binary
 * encoding through ByteWriter and ByteReader. The golden test shows a 28-byte header made of a
 * length-prefixed name, sky, sun and killy. The 36-byte offset of the first solid's kind byte
 * shows that the box count comes right after the header and that, with no boxes, the solid count
 * follows it directly. The offset tests below rely on that order.
 */
#include "shared/map/map_def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shared/math/angles.h"
#include "shared/net/byte_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const MapDef& map) {
    ByteWriter w;
    map.serialize(w);
    return w.data;
}

bool decode(const Bytes& bytes, MapDef& map) {
    ByteReader r(bytes.data(), bytes.size());
    return map.deserialize(r);
}

// One record of every kind, every shape and surface, no field at its default.
MapDef everyKindMap() {
    MapDef map;
    map.name = "yard";
    map.sky = 0x102030;
    map.sun = {0.25f, -2, 1e-3f};
    map.killy = -12.5f;
    map.boxes.push_back({{-1, -2, -3}, {4, 5, 6}, 0xFF8000, 0.5f, Surface::metal});
    map.boxes.push_back({{0, 0, 0}, {1, 1, 1}, 0x000001, 1, Surface::light});
    map.solids.push_back({MapSolid::Shape::box,
                          {1, 2, 3},
                          {4, 5, 6},
                          turned(30, 0, 0),
                          0x00FF00,
                          0.25f,
                          true,
                          Surface::wood});
    map.solids.push_back({MapSolid::Shape::wedge,
                          {-1, 0, 1},
                          {2, 1, 0.5f},
                          turned(0, 45, 10),
                          0x123456,
                          0.75f,
                          false,
                          Surface::rubber});
    map.solids.push_back(
        {MapSolid::Shape::cylinder, {0, 3, 0}, {1, 3, 1}, {}, kWhite, 0, true, Surface::concrete});
    // The pallet prop sets every field away from its default.
    map.props.push_back({"pallet", {10, 0, 5}, 90, 2, 0x00FF00, "red"});
    // The empty name and tag check that zero-length texts round-trip.
    map.props.push_back({"", {}, -45, 0.5f, 0, ""});
    map.spawns.push_back({{1, 0.1f, 2}, 45});
    map.spawns.push_back({{-3, 4, -5}, -180});
    return map;
}

// Values 0 to 4 name the five surfaces in order, and each name parses back to its value. Any value
// above 4 is named "light".
TEST(Surfaces, NamesAndValuesAbove4CountAsLight) {
    const char* names[] = {"concrete", "metal", "wood", "rubber", "light"};
    for (unsigned v = 0; v < 5; ++v) {
        EXPECT_STREQ(surfaceName(Surface(v)), names[v]);
        Surface parsed = Surface::light;
        EXPECT_TRUE(parseSurface(names[v], parsed));
        EXPECT_EQ(parsed, Surface(v));
    }
    for (unsigned v : {5u, 7u, 255u}) EXPECT_STREQ(surfaceName(Surface(v)), "light");
}

// Matching is exact and case-sensitive, with no trimming and no prefix match. A failed parse
// leaves the output unchanged.
TEST(Surfaces, ParseRejectsAnythingButTheExactName) {
    for (const char* text : {"Metal", "METAL", " metal", "metal ", "", "lights", "glass"}) {
        Surface out = Surface::wood;
        EXPECT_FALSE(parseSurface(text, out)) << text;
        EXPECT_EQ(out, Surface::wood) << text;
    }
}

void expectQuat(const quat& got, const quat& want) {
    EXPECT_NEAR(got.w, want.w, 1e-6f);
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.y, want.y, 1e-6f);
    EXPECT_NEAR(got.z, want.z, 1e-6f);
}

void expectVec(const vec3& got, const vec3& want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// Which component is non-zero shows the axes: yaw turns about y, pitch about x, and roll about z.
// Zero angles give exactly the default quat.
TEST(Turned, SingleAxisTurns) {
    float c = std::cos(0.25f * math::kPi);
    expectQuat(turned(90, 0, 0), {c, 0, -c, 0});
    expectQuat(turned(0, 90, 0), {c, c, 0, 0});
    expectQuat(turned(0, 0, 90), {c, 0, 0, c});
    EXPECT_EQ(turned(0, 0, 0), quat());
}

// A right-handed turn about +y would carry +x to -z, so a positive yaw turns the opposite way,
// matching the negative y component above.
TEST(Turned, PositiveYawCarriesXTowardsZ) {
    expectVec(math::rotate(turned(90, 0, 0), {1, 0, 0}), {0, 0, 1});
}

TEST(Turned, RollComesFirstAndYawLast) {
    // Roll lifts +x to +y, which the yaw then leaves alone; the other order would give +z.
    expectVec(math::rotate(turned(90, 0, 90), {1, 0, 0}), {0, 1, 0});
    // Pitch about +x carries +y to +z before the yaw turns +z to -x.
    expectVec(math::rotate(turned(90, 90, 0), {0, 1, 0}), {-1, 0, 0});
}

// The default map encodes to the 28-byte header plus four zero 32-bit counts. Decoding those bytes
// into a fully populated map resets it to the default and consumes all 44 bytes.
TEST(MapEncoding, DefaultMapGoldenBytes) {
    const Bytes golden = {
        0x07, 'u',  'n',  'n',  'a',  'm',  'e',  'd',   // name
        0xDE, 0xD3, 0xC4, 0x00,                          // sky
        0x66, 0x66, 0xE6, 0xBE, 0x00, 0x00, 0x80, 0xBF,  // sun x, y
        0x9A, 0x99, 0x99, 0xBE,                          // sun z
        0x00, 0x00, 0xF0, 0xC1,                          // killy
        0,    0,    0,    0,    0,    0,    0,    0,     // boxes, solids
        0,    0,    0,    0,    0,    0,    0,    0,     // props, spawns
    };
    ASSERT_EQ(golden.size(), 44u);
    EXPECT_EQ(encode(MapDef()), golden);

    MapDef decoded = everyKindMap();
    ByteReader r(golden.data(), golden.size());
    EXPECT_TRUE(decoded.deserialize(r));
    EXPECT_EQ(decoded, MapDef());
    EXPECT_EQ(r.pos, golden.size());
}

// A box record is 33 bytes and a solid record is 50. A prop is 24 fixed bytes plus a length byte
// and the bytes of each text, so "ab" and "xyz" add 2 + 5. A spawn is 16 bytes.
TEST(MapEncoding, RecordSizes) {
    MapDef map;
    size_t header = encode(map).size();
    map.boxes.resize(1);
    EXPECT_EQ(encode(map).size(), header + 33);
    map.solids.resize(1);
    EXPECT_EQ(encode(map).size(), header + 33 + 50);
    map.props.push_back({"ab", {}, 0, 1, 0, "xyz"});
    EXPECT_EQ(encode(map).size(), header + 33 + 50 + 26 + 5);
    map.spawns.resize(1);
    EXPECT_EQ(encode(map).size(), header + 33 + 50 + 31 + 16);
}

TEST(MapEncoding, RoundTripOfEveryRecordKind) {
    MapDef source = everyKindMap();
    Bytes bytes = encode(source);
    // Decoding overwrites everything: surplus records of the target are dropped.
    MapDef target;
    target.name = "old";
    target.boxes.resize(9);
    target.solids.resize(9);
    target.props.resize(9);
    target.spawns.resize(9);
    ByteReader r(bytes.data(), bytes.size());
    ASSERT_TRUE(target.deserialize(r));
    EXPECT_EQ(target, source);
    EXPECT_EQ(r.pos, bytes.size());
}

// The extra trailing byte must stay unread, so a stream can hold more after the map.
TEST(MapEncoding, DecoderStopsAtTheMapsEnd) {
    Bytes bytes = encode(everyKindMap());
    size_t end = bytes.size();
    bytes.push_back(0x5A);
    ByteReader r(bytes.data(), bytes.size());
    MapDef map;
    EXPECT_TRUE(map.deserialize(r));
    EXPECT_EQ(r.pos, end);
}

// Offset of the first solid's kind byte in a map with a default header and no boxes.
constexpr size_t kFirstSolidOffset = 28 + 4 + 4;

TEST(MapEncoding, KindByteCarriesShapeAndColorFlag) {
    struct Case {
        MapSolid::Shape shape;
        bool hasColor;
        uint8_t kind;
    };
    // The low bits of the kind byte carry the shape (box 0, wedge 1, cylinder 2), and 0x80 marks
    // hasColor.
    const Case cases[] = {{MapSolid::Shape::box, false, 0x00},
                          {MapSolid::Shape::wedge, false, 0x01},
                          {MapSolid::Shape::wedge, true, 0x81},
                          {MapSolid::Shape::cylinder, true, 0x82}};
    for (const Case& c : cases) {
        MapDef map;
        map.solids.push_back({});
        map.solids[0].shape = c.shape;
        map.solids[0].hasColor = c.hasColor;
        Bytes bytes = encode(map);
        EXPECT_EQ(bytes[kFirstSolidOffset], c.kind);
        MapDef back;
        ASSERT_TRUE(decode(bytes, back));
        EXPECT_EQ(back.solids[0].shape, c.shape);
        EXPECT_EQ(back.solids[0].hasColor, c.hasColor);
    }
}

TEST(MapEncoding, UnrotatedSolidSendsScalarLast) {
    MapDef map;
    map.solids.push_back({});
    Bytes bytes = encode(map);
    const Bytes rotation = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F};
    // The rotation follows the kind byte and the 24 bytes of centre and half extents. It is
    // written x, y, z and then the scalar.
    size_t at = kFirstSolidOffset + 1 + 24;
    EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 16), rotation);
}

TEST(MapEncoding, UnknownShapeIsRefused) {
    // Only the low 7 bits name the shape, and values up to 2 are accepted. So 0x82 is a coloured
    // cylinder, while 0x83 and 0xFF are refused.
    for (uint8_t kind : {0x02, 0x82, 0x03, 0x83, 0x7F, 0xFF}) {
        MapDef map;
        map.solids.push_back({});
        Bytes bytes = encode(map);
        bytes[kFirstSolidOffset] = kind;
        MapDef back;
        EXPECT_EQ(decode(bytes, back), (kind & 0x7F) <= 2) << int(kind);
    }
}

TEST(MapEncoding, SurfaceBytesAbove4ReadAsLight) {
    MapDef map;
    map.boxes.push_back({});
    map.solids.push_back({});
    Bytes bytes = encode(map);
    // The box surface is its last byte, after 32 bytes. The solid's surface is its last byte too,
    // 49 bytes past the box surface byte plus the 4-byte solid count.
    size_t boxSurface = 28 + 4 + 32;
    size_t solidSurface = boxSurface + 1 + 4 + 49;
    for (uint8_t code : {3, 4, 5, 9, 255}) {
        bytes[boxSurface] = code;
        bytes[solidSurface] = code;
        MapDef back;
        ASSERT_TRUE(decode(bytes, back));
        Surface want = code > 4 ? Surface::light : Surface(code);
        EXPECT_EQ(back.boxes[0].surface, want) << int(code);
        EXPECT_EQ(back.solids[0].surface, want) << int(code);
    }
}

// Each text has a single length byte, so 300, 256 or 999 bytes come back as 255.
TEST(MapEncoding, LongTextsAreCutTo255Bytes) {
    MapDef map;
    map.name = std::string(300, 'n');
    map.props.push_back({std::string(256, 'p'), {}, 0, 1, 0, std::string(999, 't')});
    MapDef back;
    ASSERT_TRUE(decode(encode(map), back));
    EXPECT_EQ(back.name, std::string(255, 'n'));
    EXPECT_EQ(back.props[0].name, std::string(255, 'p'));
    EXPECT_EQ(back.props[0].tag, std::string(255, 't'));
}

// A list of exactly the limit round-trips. One more still encodes but fails to decode.
TEST(MapEncoding, EachListLimitIsInclusive) {
    struct Case {
        const char* list;
        size_t limit;
        void (*grow)(MapDef&, size_t);
    };
    const Case cases[] = {
        {"boxes", kMaxMapBoxes, [](MapDef& m, size_t n) { m.boxes.resize(n); }},
        {"solids", kMaxMapSolids, [](MapDef& m, size_t n) { m.solids.resize(n); }},
        {"props", kMaxMapProps, [](MapDef& m, size_t n) { m.props.resize(n); }},
        {"spawns", kMaxMapSpawns, [](MapDef& m, size_t n) { m.spawns.resize(n); }},
    };
    EXPECT_EQ(kMaxMapBoxes, 4096u);
    EXPECT_EQ(kMaxMapSolids, 4096u);
    EXPECT_EQ(kMaxMapProps, 1024u);
    EXPECT_EQ(kMaxMapSpawns, 256u);
    for (const Case& c : cases) {
        MapDef map;
        c.grow(map, c.limit);
        MapDef back;
        EXPECT_TRUE(decode(encode(map), back)) << c.list;
        EXPECT_EQ(back, map) << c.list;
        c.grow(map, c.limit + 1);
        EXPECT_FALSE(decode(encode(map), back)) << c.list;
    }
}

TEST(MapEncoding, CountOverTheLimitIsRefusedBeforeAnyRecordIsRead) {
    MapDef map;
    map.boxes.resize(1);
    Bytes bytes = encode(map);
    // 4097 is patched over the box count at offset 28. The target keeping its 3 boxes shows the
    // refusal happens before its list is touched.
    const uint32_t count = 4097;
    std::memcpy(&bytes[28], &count, sizeof count);  // little-endian host
    MapDef back;
    back.boxes.resize(3);
    EXPECT_FALSE(decode(bytes, back));
    EXPECT_EQ(back.boxes.size(), 3u);
}

// Every proper prefix of the encoding fails, and the reader never moves past the bytes it was
// given.
TEST(MapEncoding, EveryTruncationFails) {
    Bytes bytes = encode(everyKindMap());
    for (size_t size = 0; size < bytes.size(); ++size) {
        MapDef back;
        ByteReader r(bytes.data(), size);
        EXPECT_FALSE(back.deserialize(r)) << "cut at " << size;
        EXPECT_LE(r.pos, size);
    }
}

}  // namespace
