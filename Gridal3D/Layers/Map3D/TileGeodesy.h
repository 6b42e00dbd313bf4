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

// Latitude and longitude in degrees of Mercator metres, each clamped: x and y at least the
// square's west / south edge, longitude at most 180, latitude at most 90.
inline void mercatorToDegrees(double x, double y, double& latitude, double& longitude)
{
    x = std::max(x, -kMercatorHalf);
    longitude = x > kMercatorHalf ? 180.0 : std::min(x / kMercatorHalf * 180.0, 180.0);
    y = std::max(y, -kMercatorHalf);
    const double t = y > kMercatorHalf ? kPi : y / kMercatorHalf * kPi;
    latitude = std::min((2.0 * std::atan(std::exp(t)) - kPi / 2.0) * 57.29577951308232, 90.0);
}

// The earth-centred point of a Mercator point at `height` metres.
inline void mercatorToEarthCentred(double x, double y, double height, double out[3])
{
    double latitude, longitude;
    mercatorToDegrees(x, y, latitude, longitude);
    toEarthCentred(latitude * kPi / 180.0, longitude * kPi / 180.0, height, out);
}

// The Web Mercator rectangle (min x, min y, max x, max y) of quadtree tile (x, y) of `level`,
// rows counted from the north edge.
inline void tileRectangle(int x, int y, int level, double out[4])
{
    const double size = 40075016.68557849 / std::ldexp(1.0, level);
    out[0] = x * size - kMercatorHalf;
    out[1] = kMercatorHalf - (y + 1) * size;
    out[2] = (x + 1) * size - kMercatorHalf;
    out[3] = kMercatorHalf - y * size;
}

// A quadtree tile's extent in metres: fixed for levels 0 and 1, else the straight line between
// its south-west and north-east corners on the ellipsoid. `bounds`: min x, min y, max x, max y.
inline double tileSize(const double bounds[4], int level)
{
    if (level == 0)
        return 12776274.0;
    if (level == 1)
        return 6388137.0;
    double a[3], b[3];
    mercatorToEarthCentred(bounds[0], bounds[1], 0.0, a);
    mercatorToEarthCentred(bounds[2], bounds[3], 0.0, b);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace Map3D::Geodesy
