// Paths, bodies and coordinates of the point-cloud server's requests.
#include "CloudPoint/CloudPointRequests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace CloudPoint {

namespace {

// Turns positions, tile keys and point lists into the coordinates, URL paths and binary body sent
// to the server, and masks URLs for logging. The functions keep no state between calls. For a view
// query the order matters: values are checked as finite, then held to 32 bits and truncated, then
// rounded down to a multiple.
constexpr double kPi = 3.14159265358979323846;
constexpr double kMercatorRadius = 20037508.342789244;
constexpr double kMaxLatitude = 85.05112878;

// Truncation toward zero of a finite value, held within the signed 32-bit range.
int32_t toInt32(double value)
{
    // Casting a double outside the 32-bit range is undefined, so both ends are tested first. NaN
    // would pass both tests, so callers must reject it beforehand.
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Clears the lowest bits in two's complement: a multiple at or below the value.
int32_t floorToMultiple(int32_t value, uint32_t lowBits)
{
    // Unlike division, this rounds negative values down too: -5 with 4 low bits gives -16.
    // `lowBits` must stay below 32.
    return static_cast<int32_t>(static_cast<uint32_t>(value) & ~((1u << lowBits) - 1u));
}

bool finite(const Platform::Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Appends the value's bytes in the machine's own byte order, so the argument's type fixes the
// field's width.
template <class T>
void put(std::string& out, const T& value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

} // namespace

Platform::Vector3 toWebMercator(double longitude, double latitude, double height)
{
    // At the poles the logarithm below would run off towards infinity.
    latitude = std::min(kMaxLatitude, std::max(-kMaxLatitude, latitude));
    longitude = std::min(180.0, std::max(-180.0, longitude));
    const double x = longitude * kMercatorRadius / 180.0;
    // The logarithm gives y in radians, which become degrees and then metres, as for x. Latitude 0
    // gives tan(45°) = 1 and so y near 0.
    const double y = std::log(std::tan((latitude + 90.0) * kPi / 360.0)) / (kPi / 180.0) * kMercatorRadius / 180.0;
    return Platform::Vector3{x, y, height};
}

void fromWebMercator(double x, double y, double& longitude, double& latitude)
{
    x = std::min(kMercatorRadius, std::max(-kMercatorRadius, x));
    y = std::min(kMercatorRadius, std::max(-kMercatorRadius, y));
    longitude = x / kMercatorRadius * 180.0;
    latitude = (2.0 * std::atan(std::exp(y / kMercatorRadius * kPi)) - kPi / 2.0) * 180.0 / kPi;
}

std::string viewQuerySegments(const Platform::Vector3& eye, const Platform::Vector3& target)
{
    if (!finite(eye) || !finite(target))
        return std::string();
    std::string out;
    // An eye x of 1234.9 becomes 1234, then 1232; -20.5 becomes -20, then -32. Small moves of the
    // eye therefore often give the same URL.
    for (const double value : {eye.x, eye.y, eye.z})
        out += std::to_string(floorToMultiple(toInt32(value), 4)) + "/";
    for (const double value : {target.x, target.y, target.z})
        out += std::to_string(floorToMultiple(toInt32(value), 3)) + "/";
    return out + "99/1.0/64";
}

std::string nodeSegments(const CloudPointTileKey& key)
{
    return std::to_string(key.level) + "/" + std::to_string(key.x) + "/" + std::to_string(key.y) + "/" +
           std::to_string(key.z);
}

bool writeCylinderBody(const std::vector<Platform::Vector3>& points, double radius, std::string& body)
{
    // Written as a negation so that a NaN radius fails too. The size test comes first because
    // size() - 1 would wrap for an empty list.
    if (points.size() < 2 || !(radius >= 0.0) || !std::isfinite(radius) ||
        points.size() - 1 > std::numeric_limits<uint32_t>::max())
        return false;
    body.clear();
    put(body, uint32_t(10000));
    put(body, uint8_t(0));
    put(body, radius);
    // Consecutive points share a segment end, so three points make two segments and a body of 17 +
    // 3 * 24 = 89 bytes.
    put(body, static_cast<uint32_t>(points.size() - 1));
    for (const Platform::Vector3& point : points) {
        put(body, point.x);
        put(body, point.y);
        put(body, point.z);
    }
    return true;
}

std::string maskCredentials(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    // Searching backwards from the authority's end finds its last '@', so a password containing
    // '@' is hidden whole and one in the path is ignored.
    const size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at == std::string::npos || at < authorityStart)
        return url;
    const size_t colon = url.find(':', authorityStart);
    // "user:pw@host" becomes "user:***@host". Without a colon before the '@' the whole part is
    // masked: "token@host" becomes "***@host".
    const size_t secretStart = colon != std::string::npos && colon < at ? colon + 1 : authorityStart;
    return url.substr(0, secretStart) + "***" + url.substr(at);
}

} // namespace CloudPoint
