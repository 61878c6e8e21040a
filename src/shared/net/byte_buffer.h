#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shared/math/vec3.h"

// Little-endian writer for every binary encoding of the game.
struct ByteWriter {
    std::vector<uint8_t> data;

    void u8(uint8_t v) { data.push_back(v); }
    void u16(uint16_t v) {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) data.push_back(uint8_t(v >> shift));
    }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    // A length byte and at most the first 255 bytes of the text.
    void str(std::string_view text) {
        size_t n = text.size() < 255 ? text.size() : 255;
        u8(uint8_t(n));
        data.insert(data.end(), text.begin(), text.begin() + n);
    }
    void vec3(const math::vec3& v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void raw(const uint8_t* bytes, size_t count) { data.insert(data.end(), bytes, bytes + count); }
};

// Bounds-checked reader. The first read past the end clears `ok` for good and
// moves the cursor to the end, so a decoder reads a whole record and checks once.
struct ByteReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool ok = true;

    ByteReader() = default;
    ByteReader(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}

    uint8_t u8() { return uint8_t(take(1)); }
    uint16_t u16() { return uint16_t(take(2)); }
    uint32_t u32() { return uint32_t(take(4)); }
    float f32() {
        uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string str() {
        size_t n = u8();
        if (!ok || n > size - pos) return fail(), std::string();
        std::string text(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return text;
    }
    math::vec3 vec3() {
        float x = f32();
        float y = f32();
        float z = f32();
        return {x, y, z};
    }
    size_t remaining() const { return size - pos; }

  private:
    void fail() {
        ok = false;
        pos = size;
    }
    uint64_t take(size_t width) {
        if (width > size - pos) return fail(), 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= uint64_t(data[pos + i]) << (8 * i);
        pos += width;
        return v;
    }
};
