// Float vector steps the element builders and curve routines share.
#pragma once
#include "Parametrics/ElementDecoder.h"

#include <cmath>

namespace Parametrics {

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& v) { return Vec3{-v.x, -v.y, -v.z}; }
inline Vec3 operator*(float s, const Vec3& v) { return Vec3{s * v.x, s * v.y, s * v.z}; }
inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Divided by its length unless that is 0 (a zero vector stays zero).
inline Vec3 normalised(const Vec3& v)
{
    const float squared = dot(v, v);
    if (squared == 0.0f)
        return v;
    const float length = std::sqrt(squared);
    return Vec3{v.x / length, v.y / length, v.z / length};
}
inline bool finite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace Parametrics
