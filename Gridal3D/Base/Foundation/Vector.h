// The engine's small value vectors: two, three and four components over float, double or int.
#pragma once
#include <cmath>

namespace Foundation {

template <typename T>
struct Vector2 {
    T x{}, y{};
};

template <typename T>
struct Vector3 {
    T x{}, y{}, z{};
};

template <typename T>
struct Vector4 {
    T x{}, y{}, z{}, w{};
};

using Vector2f = Vector2<float>;
using Vector2d = Vector2<double>;
using Vector2i = Vector2<int>;
using Vector3f = Vector3<float>;
using Vector3d = Vector3<double>;
using Vector3i = Vector3<int>;
using Vector4f = Vector4<float>;
using Vector4d = Vector4<double>;
using Vector4i = Vector4<int>;

// Arithmetic on three-vectors, which the camera and geometry code use most.
template <typename T>
inline Vector3<T> operator+(const Vector3<T>& a, const Vector3<T>& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

template <typename T>
inline Vector3<T> operator-(const Vector3<T>& a, const Vector3<T>& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <typename T>
inline Vector3<T> operator*(const Vector3<T>& a, T s)
{
    return {a.x * s, a.y * s, a.z * s};
}

template <typename T>
inline bool operator==(const Vector3<T>& a, const Vector3<T>& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <typename T>
inline T dot(const Vector3<T>& a, const Vector3<T>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <typename T>
inline Vector3<T> cross(const Vector3<T>& a, const Vector3<T>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <typename T>
inline T length(const Vector3<T>& a)
{
    return std::sqrt(dot(a, a));
}

// A zero-length vector is left as it is rather than turned into NaNs.
template <typename T>
inline Vector3<T> normalize(const Vector3<T>& a)
{
    const T len = length(a);
    if (len == T(0))
        return a;
    return {a.x / len, a.y / len, a.z / len};
}

} // namespace Foundation
