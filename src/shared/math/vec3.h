/*
 * Plain vector arithmetic on three floats, for map positions and directions: componentwise sums,
 * differences, negation and scaling, plus dot, cross, length and distance. The binary operators
 * return new values, while the compound assignments change the left operand and return it, so
 * calls can be chained.
 */
#pragma once

#include <cmath>

namespace math {

// A point or direction in map units; y is up.
struct vec3 {
    float x = 0, y = 0, z = 0;

    constexpr vec3() = default;
    constexpr vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    constexpr vec3 operator+(const vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr vec3 operator-(const vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr vec3 operator-() const { return {-x, -y, -z}; }
    constexpr vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    // Dividing by zero follows float rules and gives infinities or NaN, which is why normalize
    // checks the length first.
    constexpr vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    constexpr vec3& operator+=(const vec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr vec3& operator-=(const vec3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    constexpr vec3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    constexpr bool operator==(const vec3&) const = default;

    float length() const { return std::sqrt(x * x + y * y + z * z); }

    // The unit vector along v, or v itself when it has no length.
    static vec3 normalize(const vec3& v) {
        float len = v.length();
        // A zero vector comes back as it is, and so does one whose length is NaN, because NaN > 0
        // is false.
        return len > 0 ? v / len : v;
    }
};

constexpr float dot(const vec3& a, const vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

constexpr vec3 cross(const vec3& a, const vec3& b) {
    // For example, cross((1,0,0), (0,1,0)) is (0,0,1); swapping the arguments negates the result.
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float distance(const vec3& a, const vec3& b) {
    return (a - b).length();
}

inline bool isFinite(const vec3& v) {
    // False as soon as any component is infinite or NaN.
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace math
