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

// A box across the 180 degree meridian (its west edge east of its east edge) with its east edge
// counted on past 180, so that spans and middles come out as on any other box.
CoordinateBox unwrapped(CoordinateBox box)
{
    box.northEast.longitude = box.southWest.longitude + longitudeWidth(box.southWest.longitude, box.northEast.longitude);
    return box;
}

// Back within -180..180: a box past the meridian lies across it again; one as wide as the
// world or wider spans it, -180 to 180.
CoordinateBox wrapped(CoordinateBox box)
{
    if (box.northEast.longitude - box.southWest.longitude >= 360.0) {
        box.southWest.longitude = -180.0;
        box.northEast.longitude = 180.0;
    } else if (box.southWest.longitude < -180.0 || box.northEast.longitude > 180.0) {
        box.southWest.longitude = std::remainder(box.southWest.longitude, 360.0);
        box.northEast.longitude = std::remainder(box.northEast.longitude, 360.0);
    }
    return box;
}

} // namespace

double longitudeWidth(double west, double east)
{
    return east >= west ? east - west : east + 360.0 - west;
}

double degreesEastOf(double west, double longitude)
{
    const double d = std::fmod(longitude - west, 360.0);
    return d < 0 ? d + 360.0 : d;
}

std::pair<double, double> longitudeSpan(std::vector<double> longitudes)
{
    if (longitudes.empty())
        return {0.0, 0.0};
    for (double& longitude : longitudes)
        longitude = std::remainder(longitude, 360.0);
    std::sort(longitudes.begin(), longitudes.end());
    // The gap round the back of the world first: on a tie the span stays west to east.
    double widest = longitudes.front() + 360.0 - longitudes.back();
    std::pair<double, double> span{longitudes.front(), longitudes.back()};
    for (size_t i = 1; i < longitudes.size(); ++i) {
        if (longitudes[i] - longitudes[i - 1] > widest) {
            widest = longitudes[i] - longitudes[i - 1];
            span = {longitudes[i], longitudes[i - 1]};
        }
    }
    return span;
}

CoordinateBox regionWithMinimumSpan(const CoordinateBox& box)
{
    CoordinateBox result = unwrapped(box);
    widen(result.southWest.latitude, result.northEast.latitude, 1e-5);
    widen(result.southWest.longitude, result.northEast.longitude, 1e-5);
    return wrapped(result);
}

CoordinateBox mercatorRegionFittingRect(const CoordinateBox& box, const QSizeF& view, const QRectF& target)
{
    const CoordinateBox spanned = unwrapped(regionWithMinimumSpan(box));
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
    return wrapped({coordinateOf(X1, Y1), coordinateOf(X2, Y2)});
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
    std::vector<double> longitudes;
    for (const platform::LocationFix& fix : all) {
        minLat = std::min(minLat, fix.latitude);
        maxLat = std::max(maxLat, fix.latitude);
        longitudes.push_back(fix.longitude);
    }
    // The short way round: points on both sides of the 180 degree meridian are boxed across it.
    auto [minLon, maxLon] = longitudeSpan(longitudes);
    if (maxLon < minLon)
        maxLon += 360.0;
    widen(minLat, maxLat, 0.005);
    widen(minLon, maxLon, 0.005);
    double X1 = mercatorX(minLon), X2 = mercatorX(maxLon);
    double Y1 = mercatorY(minLat), Y2 = mercatorY(maxLat);
    if (centre) {
        // The centre's longitude within the box's run east from its west edge.
        const double centreLongitude = minLon + degreesEastOf(minLon, centre->longitude);
        const double xc = mercatorX(centreLongitude), yc = mercatorY(centre->latitude);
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
    const double longitude = std::remainder(a.longitude + std::remainder(b.longitude - a.longitude, 360.0) / 2, 360.0);
    return {latitudeOf((mercatorY(a.latitude) + mercatorY(b.latitude)) / 2), longitude};
}

CoordinateBox mercatorScaledRegion(const CoordinateBox& box, float fx, float fy)
{
    const CoordinateBox across = unwrapped(box);
    const double X1 = mercatorX(across.southWest.longitude), X2 = mercatorX(across.northEast.longitude);
    const double Y1 = mercatorY(across.southWest.latitude), Y2 = mercatorY(across.northEast.latitude);
    const double dy = (fy - 1.0) * (Y2 - Y1) / 2, dx = (fx - 1.0) * (X2 - X1) / 2;
    return wrapped({coordinateOf(X1 - dx, Y1 - dy), coordinateOf(X2 + dx, Y2 + dy)});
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
