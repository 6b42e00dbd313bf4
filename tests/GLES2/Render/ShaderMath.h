// The vector arithmetic the shader tests use to work out, in doubles, the colours a shader's
// formula gives, so its output can be checked pixel by pixel.
#pragma once
#include <cmath>

namespace rendertest {

struct Vec {
    double x, y, z;
};

inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(Vec a) { return std::sqrt(dot(a, a)); }
inline Vec normalised(Vec a) { return a * (1.0 / length(a)); }
// GLSL's reflect: v mirrored about the unit normal n.
inline Vec reflected(Vec v, Vec n) { return v - n * (2.0 * dot(n, v)); }

} // namespace rendertest
