// How interpolators weigh, add and measure the value types they animate. Single-precision
// types keep each weighted term and the sum in single precision; weights are doubles.
#pragma once
#include "Foundation/Vector.h"

#include <cmath>

namespace Animation {

// Gives the interpolators one set of operations for scalars and vectors, so each blend formula is
// written once. A blend scales its inputs with weighted and adds them with sum, while distance
// serves frame timing and the arc length of splines. The primary template has no definition, so
// animating a type without a specialization fails to compile.
template <class T>
struct AnimationValue;

template <>
struct AnimationValue<float> {
    static float zero() { return 0.0f; }
    // The product is formed in double and rounded to float before any addition, so regrouping the
    // terms of a blend can change its last bits.
    static float weighted(float v, double w) { return static_cast<float>(w * static_cast<double>(v)); }
    static float sum(float a, float b) { return a + b; }
    // Both values are widened before the subtraction, so the difference is not rounded to single
    // precision.
    static double distance(float a, float b) { return std::fabs(static_cast<double>(a) - static_cast<double>(b)); }
};

template <>
struct AnimationValue<double> {
    static double zero() { return 0.0; }
    static double weighted(double v, double w) { return w * v; }
    static double sum(double a, double b) { return a + b; }
    static double distance(double a, double b) { return std::fabs(a - b); }
};

// Vectors blend component by component with the scalar rules of their element type.
template <class E>
struct AnimationValue<Foundation::Vector2<E>> {
    using V = Foundation::Vector2<E>;
    using S = AnimationValue<E>;
    static V zero() { return V{}; }
    static V weighted(const V& v, double w) { return V{S::weighted(v.x, w), S::weighted(v.y, w)}; }
    static V sum(const V& a, const V& b) { return V{S::sum(a.x, b.x), S::sum(a.y, b.y)}; }
    // The straight-line length, not the largest component change, is what a tolerance is compared
    // with: from (0, 0) to (3, 4) it is 5.
    static double distance(const V& a, const V& b)
    {
        const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y);
        return std::sqrt(dx * dx + dy * dy);
    }
};

template <class E>
struct AnimationValue<Foundation::Vector3<E>> {
    using V = Foundation::Vector3<E>;
    using S = AnimationValue<E>;
    static V zero() { return V{}; }
    static V weighted(const V& v, double w) { return V{S::weighted(v.x, w), S::weighted(v.y, w), S::weighted(v.z, w)}; }
    static V sum(const V& a, const V& b) { return V{S::sum(a.x, b.x), S::sum(a.y, b.y), S::sum(a.z, b.z)}; }
    static double distance(const V& a, const V& b)
    {
        // Working in double keeps the squares of large float components from overflowing.
        const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y), dz = double(a.z) - double(b.z);
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

template <class E>
struct AnimationValue<Foundation::Vector4<E>> {
    using V = Foundation::Vector4<E>;
    using S = AnimationValue<E>;
    static V zero() { return V{}; }
    static V weighted(const V& v, double w)
    {
        return V{S::weighted(v.x, w), S::weighted(v.y, w), S::weighted(v.z, w), S::weighted(v.w, w)};
    }
    static V sum(const V& a, const V& b)
    {
        return V{S::sum(a.x, b.x), S::sum(a.y, b.y), S::sum(a.z, b.z), S::sum(a.w, b.w)};
    }
    // The fourth component counts like the other three: a change of 1 in each gives a distance of
    // 2.
    static double distance(const V& a, const V& b)
    {
        const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y);
        const double dz = double(a.z) - double(b.z), dw = double(a.w) - double(b.w);
        return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
    }
};

} // namespace Animation
