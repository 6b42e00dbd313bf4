// Earth-centred points of 3D tiles to WGS84 latitude, longitude and height and to Web Mercator
// metres, and back.
#pragma once
#include <algorithm>
#include <cmath>

namespace Map3D::Geodesy {

constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314245;
constexpr double kE2 = 0.006694379990197555;
constexpr double kMercatorHalf = 20037508.342789244;
constexpr double kMercatorLatitude = 85.05112878;
constexpr double kPi = 3.141592653589793;

struct Geodetic {
    double latitude = 0.0;  // radians
    double longitude = 0.0; // radians
    double height = 0.0;
};

// One Bowring step.
inline Geodetic fromEarthCentred(double x, double y, double z)
{
    const double p = std::sqrt(x * x + y * y);
    const double theta = std::atan(z * kA / (p * kB));
    const double s = std::sin(theta), c = std::cos(theta);
    Geodetic g;
    g.latitude = std::atan((z + 42841.31151367536 * s * s * s) / (p - 42697.672707538666 * c * c * c));
    g.longitude = std::atan2(y, x);
    const double sinLat = std::sin(g.latitude);
    const double n = kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
    g.height = p / std::cos(g.latitude) - n;
    return g;
}

inline void toMercator(const Geodetic& g, double& x, double& y)
{
    const double longitude = std::clamp(g.longitude * 180.0 / kPi, -180.0, 180.0);
    const double latitude = std::clamp(g.latitude * 180.0 / kPi, -kMercatorLatitude, kMercatorLatitude);
    x = longitude * kMercatorHalf / 180.0;
    y = std::log(std::tan((latitude + 90.0) * kPi / 360.0)) / (kPi / 180.0) * kMercatorHalf / 180.0;
}

// Latitude and longitude in radians of Mercator metres (y clamped to the square).
inline void fromMercator(double x, double y, double& latitude, double& longitude)
{
    y = std::clamp(y, -kMercatorHalf, kMercatorHalf);
    longitude = x / kMercatorHalf * kPi;
    latitude = 2.0 * std::atan(std::exp(y / kMercatorHalf * kPi)) - kPi / 2.0;
}

inline void toEarthCentred(double latitude, double longitude, double height, double out[3])
{
    const double sinLat = std::sin(latitude);
    const double n = kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
    out[0] = (n + height) * std::cos(latitude) * std::cos(longitude);
    out[1] = (n + height) * std::cos(latitude) * std::sin(longitude);
    out[2] = (n * 0.9933056200098025 + height) * sinLat;
}

} // namespace Map3D::Geodesy
