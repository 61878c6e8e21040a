#pragma once

// The one value of pi that the map code uses, and degrees to radians from it.
// Each caller keeps its own order of operations, so its float results stay
// bit for bit what they were.

namespace math {

inline constexpr float kPi = 3.14159265f;
inline constexpr float kTwoPi = 2.0f * kPi;
inline constexpr float kRadiansPerDegree = kPi / 180.0f;

}  // namespace math
