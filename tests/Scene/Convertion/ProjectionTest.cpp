// Built-in projections over PROJ: the registry, transforms and the EPSG and unit helpers.
#include "Convertion/Projection.h"

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <proj.h>

#include "support/StdoutCapture.h"

using Convertion::Projection;
using Orvex::IProjection;

namespace {

// Exercises the projection registry and real conversions, comparing them with known coordinates or
// with PROJ called directly. The registry is static and lasts for the whole process, so the
// fixture registers the built-ins once and whatever a test adds remains for later ones. Tests
// fetch projections by name through find, where a second argument of 1 also tries to create a
// missing one, using the name as its definition. Coordinates are converted in place as packed
// doubles, two per point or three with heights. The helper tests at the end do without the
// fixture.
class ProjectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The suite set-up runs again when the tests are repeated in one process, and the flag
        // keeps the built-ins from being registered twice.
        static bool registered = false;
        if (!registered) {
            Projection::registerBuiltins(false, nullptr);
            registered = true;
        }
    }
};

} // namespace

TEST_F(ProjectionTest, BuiltinsAliasAndCaseSensitiveNames)
{
    const char* names[] = {"EPSG:4326", "EPSG:3857", "EPSG:25832", "EPSG:32633", "EPSG:32631",
                           "EPSG:4978", "NATEARTH", "NONE"};
    for (const char* name : names) {
        IProjection* p = Projection::find(name, 0);
        ASSERT_NE(nullptr, p) << name;
        EXPECT_EQ(name, p->name);
        EXPECT_FALSE(p->createdByHost);
    }
    EXPECT_TRUE(Projection::find("EPSG:4326", 0)->geographic);
    EXPECT_FALSE(Projection::find("EPSG:3857", 0)->geographic);
    EXPECT_FALSE(Projection::find("EPSG:4978", 0)->geographic);
    // "NONE" has no PROJ object behind it, so code using handle must expect null.
    EXPECT_EQ(nullptr, Projection::find("NONE", 0)->handle);

    IProjection* google = Projection::find("EPSG:900913", 0);
    // An alias leads to the same object, which keeps the name it was registered under.
    EXPECT_EQ(Projection::find("EPSG:3857", 0), google);
    EXPECT_EQ("EPSG:3857", google->name);

    EXPECT_EQ(nullptr, Projection::find("epsg:4326", 0));
    // An alias needs an existing target; a refused one leaves no entry behind.
    EXPECT_FALSE(Projection::addAlias("EPSG:0000", "whatever"));
    EXPECT_EQ(nullptr, Projection::find("whatever", 0));
}

TEST_F(ProjectionTest, DuplicatesAndUnparsableDefinitionsWarnAndRegisterNothing)
{
    testsupport::StdoutCapture capture;
    // The definition is valid, but the taken name alone is enough to refuse it.
    EXPECT_EQ(0, Projection::add("EPSG:4326", "+proj=longlat +datum=WGS84"));
    EXPECT_EQ(0, Projection::warnIfExists("EPSG:3857"));
    // Asked to create, find parses the name itself as the definition, which is why the expected
    // warning shows CRS84 twice.
    EXPECT_EQ(nullptr, Projection::find("CRS84", 1));
    EXPECT_EQ(0, Projection::add("broken", "+proj=nonsense"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Projection named 'EPSG:4326' already exists"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Projection named 'EPSG:3857' already exists"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: PROJ: unable to parse projection definition named 'CRS84' ( CRS84 )"));
    EXPECT_TRUE(capture.hasLine(
        "(GridalSDK) Warning: PROJ: unable to parse projection definition named 'broken' ( +proj=nonsense )"));
    EXPECT_EQ(nullptr, Projection::find("CRS84", 0));
    EXPECT_EQ(nullptr, Projection::find("broken", 0));
    EXPECT_TRUE(Projection::find("EPSG:4326", 0)->geographic); // the first one stays
}

TEST_F(ProjectionTest, FindWithCreateRegistersDefinitionsOnce)
{
    const std::string definition = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";
    IProjection* p = Projection::find(definition, 1);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(definition, p->name);
    // The second call finds the entry made by the first and does not build another.
    EXPECT_EQ(p, Projection::find(definition, 1));
    // The registry goes by name and does not recognise equal definitions, so this is a separate
    // object from the built-in one.
    EXPECT_NE(Projection::find("EPSG:32633", 0), p);

    // Same definition as EPSG:32633: same coordinates.
    double a[2] = {15, 60}, b[2] = {15, 60};
    ASSERT_TRUE(p->fromLonLat(a, 0, 1));
    ASSERT_TRUE(Projection::find("EPSG:32633", 0)->fromLonLat(b, 0, 1));
    EXPECT_DOUBLE_EQ(b[0], a[0]);
    EXPECT_DOUBLE_EQ(b[1], a[1]);
}

TEST_F(ProjectionTest, TransformsBetweenBuiltins)
{
    IProjection* wgs84 = Projection::find("EPSG:4326", 0);
    IProjection* mercator = Projection::find("EPSG:3857", 0);
    IProjection* geocentric = Projection::find("EPSG:4978", 0);

    double origin[2] = {0, 0};
    ASSERT_TRUE(wgs84->transform(*mercator, origin, 0, 1));
    EXPECT_NEAR(0, origin[0], 1e-9);
    EXPECT_NEAR(0, origin[1], 1e-9);

    // Interleaved pairs; longitude first, degrees in and out.
    double points[4] = {10, 50, -74.006, 40.7128};
    ASSERT_TRUE(wgs84->transform(*mercator, points, 0, 2));
    EXPECT_NEAR(1113194.9079327357, points[0], 1e-6);
    EXPECT_NEAR(6446275.841017158, points[1], 1e-6);
    // Converts the same buffer back, so the round trip covers both points, including the western
    // longitude.
    ASSERT_TRUE(mercator->toLonLat(points, 0, 2));
    EXPECT_NEAR(10, points[0], 1e-9);
    EXPECT_NEAR(50, points[1], 1e-9);
    EXPECT_NEAR(-74.006, points[2], 1e-9);
    EXPECT_NEAR(40.7128, points[3], 1e-9);

    // With heights: geocentric metres, z carried through.
    double withHeight[3] = {0, 0, 100};
    // On the equator at longitude 0 the x axis points straight up: the radius 6378137 plus the
    // height 100 gives 6378237.
    ASSERT_TRUE(geocentric->fromLonLat(withHeight, 1, 1));
    EXPECT_NEAR(6378237, withHeight[0], 1e-6);
    EXPECT_NEAR(0, withHeight[1], 1e-6);
    EXPECT_NEAR(0, withHeight[2], 1e-6);

    // UTM 32 on GRS80: central meridian 9 east.
    double utm[2] = {9, 0};
    ASSERT_TRUE(Projection::find("EPSG:25832", 0)->fromLonLat(utm, 0, 1));
    // UTM places its central meridian at x = 500000, so that coordinates within a zone stay
    // positive.
    EXPECT_NEAR(500000, utm[0], 1e-6);
    EXPECT_NEAR(0, utm[1], 1e-6);
}

namespace {

// What PROJ itself answers for source to target: the operation its database search picks,
// normalised to longitude first. Points that fail come back as HUGE_VAL.
std::vector<double> projReference(const std::string& source, const std::string& target, std::vector<double> points,
                                  int withHeight)
{
    PJ_CONTEXT* context = proj_context_create();
    proj_log_level(context, PJ_LOG_NONE);
    // "+type=crs" makes PROJ build a coordinate reference system from the string; without it the
    // result is a plain operation, which the search below cannot use.
    PJ* from = proj_create(context, (source + " +type=crs").c_str());
    PJ* to = proj_create(context, (target + " +type=crs").c_str());
    PJ* raw = proj_create_crs_to_crs_from_pj(context, from, to, nullptr, nullptr);
    // Returns a new object and leaves raw as it was, so both have to be destroyed.
    PJ* operation = raw ? proj_normalize_for_visualization(context, raw) : nullptr;
    const size_t stride = withHeight ? 3 : 2;
    // Takes whole points only, and does nothing when no operation was found.
    for (size_t i = 0; operation && i + stride <= points.size(); i += stride) {
        const PJ_COORD out = proj_trans(operation, PJ_FWD,
                                        proj_coord(points[i], points[i + 1], withHeight ? points[i + 2] : 0, 0));
        points[i] = out.xyz.x;
        points[i + 1] = out.xyz.y;
        if (withHeight)
            points[i + 2] = out.xyz.z;
    }
    // An empty result tells the caller that PROJ found no operation; the size assertions in the
    // tests catch it before the values are compared.
    if (!operation)
        points.clear();
    // The objects are destroyed before the context they were created in.
    proj_destroy(operation);
    proj_destroy(raw);
    proj_destroy(to);
    proj_destroy(from);
    proj_context_destroy(context);
    return points;
}

} // namespace

// Every built-in projection to and from longitude/latitude gives, to the last bit, what PROJ's
// own choice of operation gives (the engine may make the operation without PROJ's search).
TEST_F(ProjectionTest, BuiltinOperationsMatchProjsOwnChoice)
{
    // The name goes to the engine's registry and the definition directly to PROJ, so the two must
    // describe the same projection for the comparison to mean something.
    struct Builtin {
        const char* name;
        const char* definition;
        int withHeight;
    };
    const Builtin builtins[] = {
        {"EPSG:3857", "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 "
                      "+units=m +nadgrids=@null +wktext  +no_defs", 0},
        {"EPSG:25832", "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs", 0},
        {"EPSG:32633", "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", 0},
        {"EPSG:32631", "+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs", 0},
        {"EPSG:4978", "+proj=geocent +datum=WGS84 +units=m +no_defs", 1},
        {"NATEARTH", "+proj=natearth +datum=WGS84 +units=m +no_defs", 0},
    };
    const std::string wgs84 = "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs";
    // Longitude, latitude, height: both hemispheres, the date line, the tropics, far north.
    const double lonLatHeight[] = {0,   0,     0,    20,   58,     35.5, -74.006, 40.7128, -12, 179.99, -33.9, 1500,
                                   -180, 84.9, 0,    9.75, -0.001, 0,    151.2,   -85,     8848};
    IProjection* reference = Projection::find("EPSG:4326", 0);
    for (const Builtin& builtin : builtins) {
        SCOPED_TRACE(builtin.name);
        IProjection* projection = Projection::find(builtin.name, 0);
        ASSERT_NE(nullptr, projection);
        std::vector<double> lonLat;
        for (size_t i = 0; i < sizeof lonLatHeight / sizeof lonLatHeight[0]; i += 3) {
            lonLat.push_back(lonLatHeight[i]);
            lonLat.push_back(lonLatHeight[i + 1]);
            // The height is left out for flat projections: the seven places make 14 doubles, or 21
            // for the geocentric one.
            if (builtin.withHeight)
                lonLat.push_back(lonLatHeight[i + 2]);
        }
        const int count = static_cast<int>(lonLat.size()) / (builtin.withHeight ? 3 : 2);

        const std::vector<double> expected = projReference(wgs84, builtin.definition, lonLat, builtin.withHeight);
        // Stops here when PROJ found no operation, since the loop below would read past the end of
        // an empty vector.
        ASSERT_EQ(lonLat.size(), expected.size());
        std::vector<double> forward = lonLat;
        ASSERT_TRUE(reference->transform(*projection, forward.data(), builtin.withHeight, count));
        for (size_t i = 0; i < forward.size(); ++i)
            EXPECT_EQ(expected[i], forward[i]) << "forward value " << i;

        // The way back starts from PROJ's forward result and not from the engine's, so a
        // difference in the forward step cannot carry over into this comparison.
        const std::vector<double> expectedBack = projReference(builtin.definition, wgs84, expected, builtin.withHeight);
        ASSERT_EQ(expected.size(), expectedBack.size());
        std::vector<double> back = expected;
        ASSERT_TRUE(projection->transform(*reference, back.data(), builtin.withHeight, count));
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(expectedBack[i], back[i]) << "inverse value " << i;
    }
}

// The globe's tiles: Web Mercator with heights to geocentric and back, as PROJ's own choice.
TEST_F(ProjectionTest, MercatorToGeocentricMatchesProjsOwnChoice)
{
    const std::string mercator = "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 "
                                 "+units=m +nadgrids=@null +wktext  +no_defs";
    const std::string geocentric = "+proj=geocent +datum=WGS84 +units=m +no_defs";
    // Five points of x, y and height in metres. The second x, 2226389.8, is about 20 degrees east.
    const std::vector<double> metres = {0, 0, 0, 2226389.8, 7967317.5, 35.5, -8238310.2, 4970071.6, 1500,
                                        20036500, -3503549.8, -12, -1113194.9, 19929239, 8848};
    IProjection* web = Projection::find("EPSG:3857", 0);
    IProjection* globe = Projection::find("EPSG:4978", 0);
    const int count = static_cast<int>(metres.size() / 3);

    const std::vector<double> expected = projReference(mercator, geocentric, metres, 1);
    ASSERT_EQ(metres.size(), expected.size());
    std::vector<double> forward = metres;
    ASSERT_TRUE(web->transform(*globe, forward.data(), 1, count));
    for (size_t i = 0; i < forward.size(); ++i)
        EXPECT_EQ(expected[i], forward[i]) << "forward value " << i;

    const std::vector<double> expectedBack = projReference(geocentric, mercator, expected, 1);
    ASSERT_EQ(expected.size(), expectedBack.size());
    // Both sides convert back from the same geocentric input, so a mismatch here belongs to the
    // inverse alone.
    std::vector<double> back = expected;
    ASSERT_TRUE(globe->transform(*web, back.data(), 1, count));
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(expectedBack[i], back[i]) << "inverse value " << i;
}

TEST_F(ProjectionTest, IdentityCases)
{
    IProjection* none = Projection::find("NONE", 0);
    IProjection* mercator = Projection::find("EPSG:3857", 0);
    double points[3] = {123.5, -45.25, 7};
    // With "NONE" on either side, or the same projection on both, the call succeeds and must leave
    // the numbers untouched, hence the exact comparisons.
    EXPECT_TRUE(none->transform(*mercator, points, 1, 1));
    EXPECT_TRUE(mercator->transform(*none, points, 1, 1));
    EXPECT_TRUE(mercator->transform(*mercator, points, 1, 1));
    EXPECT_EQ(123.5, points[0]);
    EXPECT_EQ(-45.25, points[1]);
    EXPECT_EQ(7, points[2]);
}

TEST_F(ProjectionTest, FailedTransformWarnsAndRestoresPoints)
{
    IProjection* wgs84 = Projection::find("EPSG:4326", 0);
    IProjection* mercator = Projection::find("EPSG:3857", 0);
    testsupport::StdoutCapture capture;
    double points[4] = {10, 50, 10, 91}; // the second point has no Mercator image
    // The first point could be converted on its own, but one bad point fails the whole call and
    // the good one gets its old value back too.
    EXPECT_FALSE(wgs84->transform(*mercator, points, 0, 2));
    EXPECT_EQ(10, points[0]);
    EXPECT_EQ(50, points[1]);
    EXPECT_EQ(10, points[2]);
    EXPECT_EQ(91, points[3]);
    // Compared as a part of the output because PROJ's own text follows "message: ".
    EXPECT_TRUE(capture.contains("(GridalSDK) Warning: Error projecting from: EPSG:4326 to: EPSG:3857 message: "));

    // The cached operation is fine for the next call.
    double good[2] = {0, 0};
    EXPECT_TRUE(wgs84->transform(*mercator, good, 0, 1));
}

TEST_F(ProjectionTest, ConcurrentTransformsAgree)
{
    IProjection* wgs84 = Projection::find("EPSG:4326", 0);
    IProjection* utm = Projection::find("EPSG:32631", 0);
    std::vector<std::thread> threads;
    // Each thread writes its own element, and they are read after the joins, so no lock is needed.
    bool ok[4] = {};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            bool all = true;
            for (int i = 0; i < 200; ++i) {
                double p[2] = {3, 45};
                // Longitude 3 is the central meridian of zone 31, so x must be 500000. After a
                // first failure the && skips further conversions and the thread's result stays
                // false.
                all = all && wgs84->transform(*utm, p, 0, 1) && std::fabs(p[0] - 500000) < 1e-6;
            }
            ok[t] = all;
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (bool b : ok)
        EXPECT_TRUE(b);
}

TEST(ProjectionHelpers, EpsgNames)
{
    struct GeoCase { const char* name; int expected; };
    // The codes 4000 and 5000 lie inside the range and 5001 outside. The prefix must stand at the
    // very start, in capitals, with a number after it.
    const GeoCase geo[] = {
        {"EPSG:4326", 1}, {"EPSG:5000", 1}, {"EPSG:4000", 1}, {"EPSG:3857", 0}, {"EPSG:5001", 0},
        {"xEPSG:4326", 0}, {"EPSG", 0}, {"EPSG:", 0}, {"epsg:4326", 0},
    };
    for (const GeoCase& c : geo)
        EXPECT_EQ(c.expected, Projection::isGeographicEPSG(c.name)) << c.name;

    struct NormCase { std::string in; std::string out; int code; };
    // The version between "EPSG:" and the code is dropped: "EPSG:6.3:3857" becomes "EPSG:3857"
    // with code 3857. Names without "EPSG" are left as they are.
    const NormCase norm[] = {
        {"urn:ogc:def:crs:EPSG:6.3:3857", "EPSG:3857", 3857},
        {"EPSG:4326", "EPSG:4326", 4326},
        {"http://www.opengis.net/def/crs/EPSG:0:25832", "EPSG:25832", 25832},
        {"CRS84", "CRS84", -7},
        {"urn:ogc:def:crs:OGC:1.3:CRS84", "urn:ogc:def:crs:OGC:1.3:CRS84", -7},
    };
    for (const NormCase& c : norm) {
        std::string name = c.in;
        // -7 is not a code in the table as input, so finding it afterwards means the function did
        // not write the code.
        int code = -7;
        Projection::normalizeEPSGName(name, code);
        EXPECT_EQ(c.out, name);
        EXPECT_EQ(c.code, code) << c.in;
    }

    // The numbers are indexes into the unit table tested below: 5 is "dd" and 1 is "m".
    EXPECT_EQ(5, Projection::unitOfName("EPSG:4326"));
    // CRS84 counts as degrees although normalizeEPSGName finds no code in it.
    EXPECT_EQ(5, Projection::unitOfName("urn:ogc:def:crs:OGC:1.3:CRS84"));
    EXPECT_EQ(1, Projection::unitOfName("EPSG:3857"));
}

TEST(ProjectionHelpers, UnitTable)
{
    EXPECT_STREQ("km", Projection::unitName(0));
    EXPECT_STREQ("m", Projection::unitName(1));
    EXPECT_STREQ("dd", Projection::unitName(5));
    EXPECT_STREQ("ind-ch", Projection::unitName(21));
    // 21 is the last index in use; the one after it gives an empty string, not null.
    EXPECT_STREQ("", Projection::unitName(22));
    EXPECT_EQ(15, Projection::unitFromName("us-ft"));
    EXPECT_EQ(21, Projection::unitFromName("ind-ch"));
    // An unknown name falls back to 1, metres, so the caller cannot tell it from a real "m".
    EXPECT_EQ(1, Projection::unitFromName("furlong"));
    // Names are case-sensitive: "KM" gets the fallback 1 and not the 0 of "km".
    EXPECT_EQ(1, Projection::unitFromName("KM"));
}
