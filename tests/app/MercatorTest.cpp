// The map screen's Mercator geometry: minimum spans, boxes around points, fitting a box into
// part of a view, midpoints, scaling, the scale distortion, offsets and rotation.
#include "map/MercatorHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using app::Coordinate;
using app::CoordinateBox;

double mercatorY(double latitude)
{
    return std::log(std::tan(M_PI / 4 + latitude * M_PI / 360.0)) / M_PI;
}

platform::LocationFix fix(double latitude, double longitude)
{
    platform::LocationFix f;
    f.latitude = latitude;
    f.longitude = longitude;
    return f;
}

double height(const CoordinateBox& box)
{
    return box.northEast.latitude - box.southWest.latitude;
}

double width(const CoordinateBox& box)
{
    return box.northEast.longitude - box.southWest.longitude;
}

TEST(Mercator, BoxesGetTheirMinimumSpansAboutTheirMiddle)
{
    const CoordinateBox point = app::regionWithMinimumSpan({{59.9, 10.7}, {59.9, 10.7}});
    EXPECT_NEAR(height(point), 1e-5, 1e-12);
    EXPECT_NEAR(width(point), 1e-5, 1e-12);
    EXPECT_NEAR(point.southWest.latitude + point.northEast.latitude, 2 * 59.9, 1e-12);
    const CoordinateBox wide = app::regionWithMinimumSpan({{59.0, 10.0}, {60.0, 10.0}});
    EXPECT_EQ(height(wide), 1.0) << "a span already wide enough stays";
    EXPECT_NEAR(width(wide), 1e-5, 1e-12) << "each axis on its own";

    const CoordinateBox one = app::mercatorRegionForPois({fix(59.9, 10.7)});
    EXPECT_NEAR(height(one), 0.005, 1e-9);
    EXPECT_NEAR(width(one), 0.005, 1e-9);
    // West of Greenwich and south of the equator the box stays there.
    const CoordinateBox southWest = app::mercatorRegionForPois({fix(-10, -20), fix(-5, -15)});
    EXPECT_LT(southWest.northEast.latitude, 0);
    EXPECT_LT(southWest.northEast.longitude, 0);
    EXPECT_NEAR(southWest.southWest.latitude, -10, 1e-9);

    // A centre at the south-west point mirrors the box about it: twice as high and wide in
    // the Mercator plane, twice as wide in degrees.
    const CoordinateBox mirrored = app::mercatorRegionForPois({fix(50, 10), fix(51, 12)}, fix(50, 10));
    EXPECT_NEAR(width(mirrored), 4, 1e-9);
    EXPECT_NEAR(mercatorY(mirrored.northEast.latitude) - mercatorY(mirrored.southWest.latitude),
                2 * (mercatorY(51) - mercatorY(50)), 1e-12);
    EXPECT_NEAR(mercatorY(mirrored.northEast.latitude) + mercatorY(mirrored.southWest.latitude), 2 * mercatorY(50), 1e-12);
}

TEST(Mercator, FittingGrowsTheBoxByTheMarginsThenToTheViewsAspect)
{
    // A box of the view's aspect (in the Mercator plane) into the whole view comes back.
    const double x1 = 10 / 180.0, x2 = 12 / 180.0, y1 = mercatorY(50);
    const double y2 = y1 + (x2 - x1) * 1.5;
    const double north = (2 * std::atan(std::exp(y2 * M_PI)) - M_PI / 2) * 180 / M_PI;
    const CoordinateBox box{{50, 10}, {north, 12}};
    const CoordinateBox whole = app::mercatorRegionFittingRect(box, {320, 480}, {0, 0, 320, 480});
    EXPECT_NEAR(whole.southWest.latitude, 50, 1e-6);
    EXPECT_NEAR(whole.northEast.latitude, north, 1e-6);
    EXPECT_NEAR(width(whole), 2, 1e-6);

    // Inset by 20 at each side, the width grows by 20 / (W - 40) of itself on each side; the
    // box, now relatively wider than the view, then grows in height only.
    const CoordinateBox inset = app::mercatorRegionFittingRect(box, {320, 480}, {20, 20, 280, 440});
    EXPECT_NEAR(inset.southWest.longitude, 10 - 2 * 20.0 / 280, 1e-5);
    EXPECT_NEAR(inset.northEast.longitude, 12 + 2 * 20.0 / 280, 1e-5);
    const double insetHeight = mercatorY(inset.northEast.latitude) - mercatorY(inset.southWest.latitude);
    EXPECT_NEAR(insetHeight / (width(inset) / 180), 1.5, 1e-5) << "the view's aspect";
}

// Points on both sides of the 180 degree meridian are spanned the short way, across it (the
// west edge east of the east edge); boxed, with minimum spans and fitted to a view they stay
// across it. Taken apart as min and max they spanned the world the long way round.
TEST(Mercator, PointsAcrossTheMeridianAreSpannedTheShortWay)
{
    const struct {
        std::vector<double> longitudes;
        double west, east;
    } spans[] = {
        {{10, 12, 11}, 10, 12},
        {{179.9, -179.8, -179.6}, 179.9, -179.6},
        {{-179.6, 179.9}, 179.9, -179.6},
        {{170, -170, 0}, 0, -170}, // two widest gaps: the first one from the west is left out
        {{-90, 90}, -90, 90},      // a tie stays west to east
        {{200}, -160, -160},       // past 180 given
        {{}, 0, 0},
    };
    for (const auto& c : spans) {
        const auto [west, east] = app::longitudeSpan(c.longitudes);
        EXPECT_NEAR(west, c.west, 1e-9) << c.longitudes.size();
        EXPECT_NEAR(east, c.east, 1e-9) << c.longitudes.size();
    }

    const CoordinateBox pois = app::mercatorRegionForPois({fix(-16.9, 179.7), fix(-16.7, -179.8)});
    EXPECT_NEAR(pois.southWest.longitude, 179.7, 1e-9);
    EXPECT_NEAR(pois.northEast.longitude, -179.8, 1e-9);
    // Symmetric about a centre east of the meridian: as far east of it as the box reaches west.
    const CoordinateBox centred = app::mercatorRegionForPois({fix(-16.9, 179.7), fix(-16.7, -179.8)}, fix(-16.8, -179.9));
    EXPECT_NEAR(centred.southWest.longitude, 179.7, 1e-9);
    EXPECT_NEAR(centred.northEast.longitude, -179.5, 1e-9);

    const CoordinateBox spanned = app::regionWithMinimumSpan({{-16.8, 180.0 - 2e-6}, {-16.8, -180.0 + 2e-6}});
    EXPECT_NEAR(spanned.southWest.longitude, 180.0 - 7e-6, 1e-9);
    EXPECT_NEAR(spanned.northEast.longitude, -180.0 + 7e-6, 1e-9);

    // Fitted into a view as the same box east of Greenwich would be, 180 degrees on.
    const CoordinateBox across = app::mercatorRegionFittingRect({{-17, 179.5}, {-16.5, -179.5}}, {320, 480}, {20, 20, 280, 440});
    const CoordinateBox east = app::mercatorRegionFittingRect({{-17, -0.5}, {-16.5, 0.5}}, {320, 480}, {20, 20, 280, 440});
    EXPECT_NEAR(across.southWest.longitude, east.southWest.longitude + 180, 1e-9);
    EXPECT_NEAR(across.northEast.longitude, east.northEast.longitude - 180, 1e-9);
    EXPECT_NEAR(across.southWest.latitude, east.southWest.latitude, 1e-9);
    EXPECT_NEAR(across.northEast.latitude, east.northEast.latitude, 1e-9);
}

TEST(Mercator, MidpointsScalingDistortionOffsetAndRotation)
{
    const Coordinate middle = app::mercatorMidpoint({0, 10}, {60, 10});
    EXPECT_GT(middle.latitude, 30);
    EXPECT_NEAR(mercatorY(middle.latitude), mercatorY(60) / 2, 1e-12);
    EXPECT_EQ(middle.longitude, 10);
    // Across the 180 degree meridian, the short way.
    EXPECT_NEAR(app::mercatorMidpoint({-16.9, 179.7}, {-16.7, -179.8}).longitude, 179.95, 1e-9);
    EXPECT_NEAR(app::mercatorMidpoint({-16.9, -179.8}, {-16.7, 179.6}).longitude, 179.9, 1e-9);

    const CoordinateBox box{{50, 10}, {51, 12}};
    const CoordinateBox same = app::mercatorScaledRegion(box, 1, 1);
    EXPECT_NEAR(same.southWest.latitude, 50, 1e-9);
    EXPECT_NEAR(same.northEast.longitude, 12, 1e-9);
    const CoordinateBox doubled = app::mercatorScaledRegion(box, 2, 1);
    EXPECT_NEAR(width(doubled), 4, 1e-9);
    EXPECT_NEAR(doubled.southWest.latitude, 50, 1e-9);

    // Across the 180 degree meridian: 3.5 degrees wide about 179.99 E, widened by 5 % about
    // its middle there; past the whole world it spans it.
    const CoordinateBox across = app::mercatorScaledRegion({{-17, 178.24}, {-16.6, -178.26}}, 1.05f, 1);
    EXPECT_NEAR(across.southWest.longitude, 179.99 - 3.5 * 1.05f / 2, 1e-6);
    EXPECT_NEAR(across.northEast.longitude, 179.99 + 3.5 * 1.05f / 2 - 360, 1e-6);
    const CoordinateBox world = app::mercatorScaledRegion({{-17, 178.24}, {-16.6, -178.26}}, 200, 1);
    EXPECT_EQ(world.southWest.longitude, -180);
    EXPECT_EQ(world.northEast.longitude, 180);

    EXPECT_EQ(app::mercatorScaleDistortion({87, 0}, {87, 0.001}), 10);
    EXPECT_EQ(app::mercatorScaleDistortion({-87, 0}, {-87, 100}), 10);
    EXPECT_EQ(app::mercatorScaleDistortion({0, -100}, {0, 100}), 0);
    EXPECT_NEAR(app::mercatorScaleDistortion({60, 0}, {60, 36}), 0.1, 1e-6);

    // The centre moves by the vector from c to b.
    const Coordinate moved = app::mercatorOffsetCoordinate({50, 10}, {51, 12}, {51, 11});
    EXPECT_NEAR(moved.longitude, 11, 1e-9);
    EXPECT_NEAR(moved.latitude, 50, 1e-9);

    const Coordinate c{50, 10}, p{52, 14};
    const Coordinate still = app::mercatorRotateCoordinate(p, c, 0);
    EXPECT_NEAR(still.latitude, p.latitude, 1e-9);
    EXPECT_NEAR(still.longitude, p.longitude, 1e-9);
    const Coordinate mirrored = app::mercatorRotateCoordinate(p, c, 180);
    EXPECT_NEAR(mirrored.longitude, 6, 1e-9);
    EXPECT_NEAR(mercatorY(mirrored.latitude), 2 * mercatorY(50) - mercatorY(52), 1e-12);
    // A quarter turn takes east to north.
    const Coordinate north = app::mercatorRotateCoordinate({50, 12}, c, 90);
    EXPECT_NEAR(north.longitude, 10, 1e-9);
    EXPECT_GT(north.latitude, 50);
}

} // namespace
