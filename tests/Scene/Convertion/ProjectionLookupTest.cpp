// A lookup by name before anything registered the built-in projections (a tool or a layer used
// without an engine) finds them, so conversions are real ones and no name is parsed as a definition.
#include "Convertion/Projection.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/StdoutCapture.h"

using Convertion::Projection;
using Orvex::IProjection;

TEST(ProjectionLookup, TheFirstLookupFindsTheBuiltinsAndConvertsForReal)
{
    testsupport::StdoutCapture capture;
    IProjection* mercator = Projection::find("EPSG:3857", 1);
    ASSERT_NE(nullptr, mercator);
    EXPECT_EQ("EPSG:3857", mercator->name);
    EXPECT_EQ(mercator, Projection::find("EPSG:900913", 0));
    ASSERT_NE(nullptr, Projection::find("EPSG:4326", 0));
    ASSERT_NE(nullptr, Projection::find("EPSG:4978", 0));

    // Helsinki on the spherical Mercator of radius 6378137 m, written out here.
    const double lon = 24.95, lat = 60.17, radius = 6378137.0, degree = M_PI / 180.0;
    double point[2] = {lon, lat};
    ASSERT_TRUE(mercator->fromLonLat(point, 0, 1));
    EXPECT_NEAR(radius * lon * degree, point[0], 1e-3);
    EXPECT_NEAR(radius * std::log(std::tan(M_PI / 4 + lat * degree / 2)), point[1], 1e-3);
    ASSERT_TRUE(mercator->toLonLat(point, 0, 1));
    EXPECT_NEAR(lon, point[0], 1e-9);
    EXPECT_NEAR(lat, point[1], 1e-9);

    // Start-up registering afterwards changes nothing and says nothing.
    Projection::registerBuiltins(false, nullptr);
    EXPECT_EQ(mercator, Projection::find("EPSG:3857", 0));
    const std::string out = capture.text();
    EXPECT_EQ(std::string::npos, out.find("unable to parse")) << out;
    EXPECT_EQ(std::string::npos, out.find("already exists")) << out;
}
