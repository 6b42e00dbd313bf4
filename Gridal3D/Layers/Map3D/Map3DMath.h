// Small helpers of the 3D camera: quaternions, tolerant key readers and Mercator metres.
#pragma once
#include "Foundation/Vector.h"
#include "Orvex/EngineServices.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Map3D {

const double kPi = 3.141592653589793;

inline int64_t engineNow()
{
    return Orvex::engineServices().frameTimeMs();
}

// A zero (or non-finite) vector stays as it is rather than turning into NaN.
inline Foundation::Vector3<double> safeNormalize(const Foundation::Vector3<double>& v)
{
    const double length = Foundation::length(v);
    if (!(length > 0.0) || !std::isfinite(length))
        return v;
    return v * (1.0 / length);
}

// A unit quaternion (w, x, y, z); a product q1 * q2 applies q2 first.
struct Quaternion {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;

    static Quaternion about(const Foundation::Vector3<double>& axis, double angle)
    {
        const double s = std::sin(angle / 2.0);
        return {std::cos(angle / 2.0), axis.x * s, axis.y * s, axis.z * s};
    }
    Quaternion operator*(const Quaternion& o) const
    {
        return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
                w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
    }
    Foundation::Vector3<double> apply(const Foundation::Vector3<double>& v) const
    {
        const Foundation::Vector3<double> q{x, y, z};
        const Foundation::Vector3<double> t = Foundation::cross(q, v) * 2.0;
        return v + t * w + Foundation::cross(q, t);
    }
};

inline const Json::Value* memberOf(const Json::Value& params, const char* key)
{
    if (!params.isObject())
        return nullptr;
    return params.find(key, key + std::char_traits<char>::length(key));
}

inline bool isFiniteNumber(const Json::Value& params, const char* key)
{
    const Json::Value* member = memberOf(params, key);
    return member && member->isNumeric() && !member->isBool() && std::isfinite(member->asDouble());
}

// Keys read without a type test: a number (or, for flags, a bool) counts, anything else, and a
// non-finite number, gives the default. Never throws.
inline double looseDouble(const Json::Value& params, const char* key, double fallback)
{
    const Json::Value* member = memberOf(params, key);
    if (!member || !member->isNumeric())
        return fallback;
    const double value = member->asDouble();
    return std::isfinite(value) ? value : fallback;
}

inline bool looseBool(const Json::Value& params, const char* key, bool fallback)
{
    const Json::Value* member = memberOf(params, key);
    if (member && member->isBool())
        return member->asBool();
    if (!member || !member->isNumeric())
        return fallback;
    return member->asDouble() != 0.0;
}

// A duration in ms: negative values count as 0, huge ones stop at the 64-bit limit.
inline int64_t looseTime(const Json::Value& params, const char* key, int64_t fallback)
{
    const Json::Value* member = memberOf(params, key);
    if (!member || !member->isNumeric() || member->isBool())
        return fallback;
    if (member->isUInt64())
        return member->asUInt64() > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(member->asUInt64());
    if (member->isInt64())
        return std::max<int64_t>(0, member->asInt64());
    const double value = member->asDouble();
    if (!(value > 0.0))
        return 0;
    return value >= 9.2e18 ? INT64_MAX : int64_t(value);
}

// Web Mercator metres of a longitude and a latitude (degrees), clamped to the square world.
inline double mercatorX(double longitude)
{
    return std::min(180.0, std::max(-180.0, longitude)) * 20037508.342789244 / 180.0;
}

inline double mercatorY(double latitude)
{
    const double limit = 85.05112878;
    double angle = (std::min(limit, std::max(-limit, latitude)) + 90.0) * kPi / 360.0;
    if (latitude > limit)
        angle = 1.527609278271802;
    return std::log(std::tan(angle)) / (kPi / 180.0) * 20037508.342789244 / 180.0;
}

} // namespace Map3D
