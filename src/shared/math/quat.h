#pragma once

#include <cmath>

#include "shared/math/vec3.h"

namespace math {

// A rotation quaternion (w, x, y, z); the identity is (1, 0, 0, 0).
struct quat {
    float w = 1, x = 0, y = 0, z = 0;

    constexpr bool operator==(const quat&) const = default;

    float length() const { return std::sqrt(w * w + x * x + y * y + z * z); }
    constexpr quat conjugate() const { return {w, -x, -y, -z}; }

    // Unit length; a quaternion without a positive length counts as the identity.
    quat normalized() const {
        float len = length();
        if (!(len > 0)) return {};
        return {w / len, x / len, y / len, z / len};
    }
};

// Hamilton product.
constexpr quat operator*(const quat& a, const quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// Turns v by the unit quaternion q: q·(0, v)·q⁻¹.
constexpr vec3 rotate(const quat& q, const vec3& v) {
    quat r = q * quat{0, v.x, v.y, v.z} * q.conjugate();
    return {r.x, r.y, r.z};
}

}  // namespace math
