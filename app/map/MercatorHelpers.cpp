#include "map/MercatorHelpers.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

double mercatorX(double longitude)
{
    return longitude / 180.0;
}

double mercatorY(double latitude)
{
    return std::log(std::tan(M_PI / 4 + latitude * M_PI / 360.0)) / M_PI;
}

double latitudeOf(double y)
{
    return (2 * std::atan(std::exp(y * M_PI)) - M_PI / 2) * 180.0 / M_PI;
}

Coordinate coordinateOf(double x, double y)
{
    return {latitudeOf(y), x * 180.0};
}

void widen(double& low, double& high, double minimum)
{
    if (high - low < minimum) {
        low -= minimum / 2;
        high += minimum / 2;
    }
}

} // namespace

CoordinateBox regionWithMinimumSpan(const CoordinateBox& box)
{
    CoordinateBox result = box;
    widen(result.southWest.latitude, result.northEast.latitude, 1e-5);
    widen(result.southWest.longitude, result.northEast.longitude, 1e-5);
    return result;
}

CoordinateBox mercatorRegionFittingRect(const CoordinateBox& box, const QSizeF& view, const QRectF& target)
{
    const CoordinateBox spanned = regionWithMinimumSpan(box);
    const double x1 = mercatorX(spanned.southWest.longitude), y1 = mercatorY(spanned.southWest.latitude);
    const double x2 = mercatorX(spanned.northEast.longitude), y2 = mercatorY(spanned.northEast.latitude);
    const float w = static_cast<float>(view.width()), h = static_cast<float>(view.height());
    const float left = static_cast<float>(target.left()) / w;
    const float right = (w - static_cast<float>(target.right())) / w;
    const float top = static_cast<float>(target.top()) / h;
    const float bottom = (h - static_cast<float>(target.bottom())) / h;
    const double fx = 1.0 - left - right, fy = 1.0 - top - bottom;
    double X1 = x1 - (x2 - x1) * left / fx, X2 = x2 + (x2 - x1) * right / fx;
    double Y1 = y1 - (y2 - y1) * bottom / fy, Y2 = y2 + (y2 - y1) * top / fy;
    const double a = (Y2 - Y1) / (X2 - X1);
    const float v = h / w;
    const double r = v / a;
    if (v > a) {
        const double cy = (y1 + y2) / 2;
        Y1 -= (cy - Y1) * (r - 1);
        Y2 += (Y2 - cy) * (r - 1);
    } else {
        const double cx = (x1 + x2) / 2, k = 1 / r - 1;
        X1 -= (cx - X1) * k;
        X2 += (X2 - cx) * k;
    }
    return {coordinateOf(X1, Y1), coordinateOf(X2, Y2)};
}

CoordinateBox mercatorRegionForPois(const std::vector<platform::LocationFix>& locations,
                                    const std::optional<platform::LocationFix>& centre)
{
    std::vector<platform::LocationFix> all = locations;
    if (centre)
        all.push_back(*centre);
    if (all.empty())
        return {};
    double minLat = all.front().latitude, maxLat = minLat;
    double minLon = all.front().longitude, maxLon = minLon;
    for (const platform::LocationFix& fix : all) {
        minLat = std::min(minLat, fix.latitude);
        maxLat = std::max(maxLat, fix.latitude);
        minLon = std::min(minLon, fix.longitude);
        maxLon = std::max(maxLon, fix.longitude);
    }
    widen(minLat, maxLat, 0.005);
    widen(minLon, maxLon, 0.005);
    double X1 = mercatorX(minLon), X2 = mercatorX(maxLon);
    double Y1 = mercatorY(minLat), Y2 = mercatorY(maxLat);
    if (centre) {
        const double xc = mercatorX(centre->longitude), yc = mercatorY(centre->latitude);
        if (yc - Y1 < Y2 - yc)
            Y1 = 2 * yc - Y2;
        else
            Y2 = 2 * yc - Y1;
        if (xc - X1 < X2 - xc)
            X1 = 2 * xc - X2;
        else
            X2 = 2 * xc - X1;
    }
    return regionWithMinimumSpan({coordinateOf(X1, Y1), coordinateOf(X2, Y2)});
}

Coordinate mercatorMidpoint(const Coordinate& a, const Coordinate& b)
{
    return {latitudeOf((mercatorY(a.latitude) + mercatorY(b.latitude)) / 2), (a.longitude + b.longitude) / 2};
}

CoordinateBox mercatorScaledRegion(const CoordinateBox& box, float fx, float fy)
{
    // A box across the 180 degree meridian has its west edge east of its east edge: it is
    // scaled with the east edge counted on past 180, and its edges come back within -180..180.
    const bool across = box.northEast.longitude < box.southWest.longitude;
    const double X1 = mercatorX(box.southWest.longitude),
                 X2 = mercatorX(box.northEast.longitude + (across ? 360.0 : 0.0));
    const double Y1 = mercatorY(box.southWest.latitude), Y2 = mercatorY(box.northEast.latitude);
    const double dy = (fy - 1.0) * (Y2 - Y1) / 2, dx = (fx - 1.0) * (X2 - X1) / 2;
    CoordinateBox scaled{coordinateOf(X1 - dx, Y1 - dy), coordinateOf(X2 + dx, Y2 + dy)};
    if (scaled.northEast.longitude - scaled.southWest.longitude >= 360.0) {
        scaled.southWest.longitude = -180.0;
        scaled.northEast.longitude = 180.0;
    } else if (scaled.southWest.longitude < -180.0 || scaled.northEast.longitude > 180.0) {
        scaled.southWest.longitude = std::remainder(scaled.southWest.longitude, 360.0);
        scaled.northEast.longitude = std::remainder(scaled.northEast.longitude, 360.0);
    }
    return scaled;
}

float mercatorScaleDistortion(const Coordinate& a, const Coordinate& b)
{
    if (std::abs(a.latitude) > 86)
        return 10;
    const float s = static_cast<float>(1.0 / std::cos(a.latitude * M_PI / 180.0));
    return static_cast<float>(std::abs(b.longitude - a.longitude) / 360.0 * (s - 1.0));
}

Coordinate mercatorOffsetCoordinate(const Coordinate& a, const Coordinate& b, const Coordinate& c)
{
    const double y = mercatorY(a.latitude) - (mercatorY(c.latitude) - mercatorY(b.latitude));
    return {latitudeOf(y), a.longitude - (c.longitude - b.longitude)};
}

Coordinate mercatorRotateCoordinate(const Coordinate& p, const Coordinate& c, double degrees)
{
    const double dx = mercatorX(p.longitude) - mercatorX(c.longitude);
    const double dy = mercatorY(p.latitude) - mercatorY(c.latitude);
    const double theta = degrees * M_PI / 180.0;
    return coordinateOf(mercatorX(c.longitude) + dx * std::cos(theta) - dy * std::sin(theta),
                        mercatorY(c.latitude) + dx * std::sin(theta) + dy * std::cos(theta));
}

} // namespace app
