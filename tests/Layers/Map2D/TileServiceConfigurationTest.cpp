// The configuration every tile service kind shares: key warnings, render generation, the dead
// zone, server tables and map types, the extent and its projection, and the configuration writer.
#include "Foundation/BitmapEffectList.h"
#include "TileServiceFixture.h"
#include "support/StdoutCapture.h"

#include <cfloat>

using testsupport::GridTileService;
using testsupport::parseJson;
using testsupport::compactJson;
using Map2D::IMap2DTileService;

namespace {

// The messages are logged by configure_check(), so its name and not that of the "configure"
// command stands in front of them.
const std::string kConfigurePrefix = "(GridalSDK bool Map2D::IMap2DTileService::configure_check(const ::Json::Value &, "
                                     "::Json::Value &, ::Json::Value &, std::set<std::string> &)) ";

// A projection whose every conversion fails.
class FailingProjection : public Orvex::IProjection {
public:
    // The name appears in the warning text that the projection test compares.
    FailingProjection() { name = "failing"; }
    // The conversions report failure without touching the points, so the caller has only the
    // return value to go by.
    bool transform(IProjection&, double*, int, int) override { return false; }
    bool fromLonLat(double*, int, int) override { return false; }
    bool toLonLat(double*, int, int) override { return false; }
};

using TileServiceConfiguration = testsupport::TileServiceFixture<GridTileService>;

} // namespace

// A key of the wrong type is skipped with a warning, and the command still succeeds. "retry" is
// the one key here with a valid type and shows that reading goes on.
TEST_F(TileServiceConfiguration, WrongTypedKeysWarnAndKeepTheirValues)
{
    testsupport::StdoutCapture out;
    Json::Value results;
    EXPECT_TRUE(run(R"({"configure":{"lod-ceil":1,"max-keys":"many","alpha":true,"projection":5,
                        "username":7,"lod-dead-zone":"x","retry":2}})",
                    &results));
    const char* expected[] = {
        "value \"lod-ceil\" is defined but not of type isBool.",
        "value \"max-keys\" is defined but not of type isNumeric.",
        "value \"projection\" is defined but not of type isString.",
        "value \"alpha\" is defined but not of type isNumeric.",
        "value \"username\" is defined but not of type isString.",
        "value \"lod-dead-zone\" is defined but not of type isNumeric.",
    };
    // One entry for the one command, holding its six warnings in the order the code reads the
    // keys, which is not the order of the query.
    ASSERT_EQ(1u, results.size());
    ASSERT_EQ(6u, results[0u].size()) << compactJson(results);
    for (Json::ArrayIndex i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i], results[0u][i]["warning"].asString());
        EXPECT_TRUE(out.hasLine(kConfigurePrefix + "Warning: " + expected[i])) << expected[i];
    }
    // The untouched values are the defaults: no "lod-ceil", 1000 keys and alpha 1.
    EXPECT_EQ(0u, service->flags & IMap2DTileService::FlagLodCeil);
    EXPECT_EQ(1000, service->maxKeys);
    EXPECT_EQ(1.0f, service->alpha);
    EXPECT_EQ(2, service->retry) << "the keys after a wrong one are still read";

    // Parameters that are not an object read nothing and report nothing.
    EXPECT_TRUE(run(R"({"configure":[1,2]})", &results));
    EXPECT_EQ(0u, results.size());
}

TEST_F(TileServiceConfiguration, FlagsAndPlainKeys)
{
    EXPECT_TRUE(run(R"({"configure":{"lod-ceil":true,"use-parent-tile":false,"have-holes":true,"column-major":false,
                        "is-heightmap":true,"max-keys":20,"version":3,"priority":4,"height-scale":2.5,
                        "default-server-type":2,"min-pixel-coverage":64}})"));
    // Starts from the default bits 0x7C0. The two switches turned off remove 0x100 and 0x40, the
    // three turned on add 0x800, 0x4 and 0x20, which gives 0xEA4. Comparing the whole word also
    // shows that no other bit moved.
    EXPECT_EQ(0x7C0u - 0x100u - 0x40u + 0x800u + 0x4u + 0x20u, service->flags);
    EXPECT_EQ(20, service->maxKeys);
    EXPECT_EQ(3, service->version);
    EXPECT_EQ(4, service->getPriority());
    EXPECT_EQ(2.5, service->heightScale);
    EXPECT_EQ(2, service->mapType);
    EXPECT_EQ(64.0, service->minPixelCoverage);
    EXPECT_FALSE(service->useParentTile());
}

// Alpha is 1 by default, so the first call sets the value it already has and tiles need not be
// updated. Here the generation follows a real change, whereas "setRenderOptions" raises it on each
// call.
TEST_F(TileServiceConfiguration, AlphaRaisesTheRenderGenerationOnlyWhenItChanges)
{
    service->renderGeneration = 5;
    EXPECT_TRUE(run(R"({"configure":{"alpha":1.0}})"));
    EXPECT_EQ(5, service->renderGeneration);
    EXPECT_TRUE(run(R"({"configure":{"alpha":0.5}})"));
    EXPECT_EQ(6, service->renderGeneration);
    EXPECT_EQ(0.5f, service->alpha);
}

// The limits are 0 and 0.95. Values pass through a float before they are stored as a double, so
// the table holds the widened floats, and 0.2 is written as 0.2f to match exactly. The last case
// names no dead zone and gets the default 0.05 back, not the 0.2 of the case before.
TEST_F(TileServiceConfiguration, DeadZoneIsClampedAndResetByEachConfiguration)
{
    const struct {
        const char* query;
        double deadZone;
    } cases[] = {
        {R"({"configure":{"lod-dead-zone":2}})", 0.949999988079071},
        {R"({"configure":{"lod-dead-zone":-1}})", 0.0},
        {R"({"configure":{"lod-dead-zone":0.2}})", static_cast<double>(0.2f)},
        {R"({"configure":{}})", 0.05000000074505806},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(run(c.query));
        EXPECT_EQ(c.deadZone, service->lodDeadZone) << c.query;
    }
}

TEST_F(TileServiceConfiguration, ServersFillTheTablesPerMapType)
{
    EXPECT_TRUE(run(R"({"configure":{"servers":[{"type":2,"urls":["a/%l","b/%l"]}]}})"));
    // Servers for type 2 alone do not select that type; the current one stays 0 until setMapType()
    // is called.
    EXPECT_EQ(0, service->mapType);
    ASSERT_EQ(1u, service->urlTemplates.size());
    EXPECT_EQ(2u, service->urlTemplates[2].size());
    // The result tells whether the requested type was found. A false return has still changed the
    // current type, to the fallback.
    EXPECT_FALSE(service->setMapType(5));
    EXPECT_EQ(2, service->mapType) << "an unknown type falls back to the smallest configured one";
    EXPECT_TRUE(service->setMapType(2));

    // Several elements of one type continue its list; an object's members count in name order.
    EXPECT_TRUE(run(R"({"configure":{"servers":{"b":{"type":1,"urls":["second"]},"a":{"type":1,"urls":["first"]}}}})"));
    // The new "servers" value replaced the earlier tables, so type 2 is gone. JSON objects keep
    // their members sorted by name, which puts "a" and its URL first although "b" was written
    // first.
    ASSERT_EQ(1u, service->urlTemplates.size());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), service->urlTemplates[1]);
}

TEST_F(TileServiceConfiguration, EmptyServersKeepEffectListsButDropEverythingElse)
{
    // The effect named in the configuration is looked up among the registered ones, so this has to
    // come before the first "configure".
    Foundation::BitmapEffectList::registerEffects();
    EXPECT_TRUE(run(R"({"configure":{"servers":[
        {"type":0,"bitmap-effects":[{"talvo":{}}],"urls":["u"]},
        {"type":3,"requests":[{"url":"r","body":"x"}]}]}})"));
    // The current type is 0, the one with the effect list. Only type 3 has request objects, hence
    // the single entry in the request table.
    EXPECT_TRUE(service->getBitmapEffects());
    EXPECT_EQ(1u, service->requestTemplates.size());
    // Kept as a bare address, to tell the same list object from an equal one built again.
    const Foundation::BitmapEffectList* first = service->getBitmapEffects().get();

    // A second list for a type that has one does not replace it.
    EXPECT_TRUE(run(R"({"configure":{"servers":[{"type":0,"bitmap-effects":[{"talvo":{}}]}]}})"));
    EXPECT_EQ(first, service->getBitmapEffects().get());

    EXPECT_TRUE(run(R"({"configure":{"servers":[]}})"));
    EXPECT_TRUE(service->urlTemplates.empty());
    EXPECT_TRUE(service->requestTemplates.empty());
    EXPECT_EQ(first, service->getBitmapEffects().get());
    // Set directly, because setMapType() would fall back to another type when asked for one
    // without servers. The list of type 0 is still held, just not returned.
    service->mapType = 3;
    EXPECT_FALSE(service->getBitmapEffects()) << "only the current type's list counts";
}

// A request object fills two tables at the same index: the complete template, and its URL alone in
// the URL table.
TEST_F(TileServiceConfiguration, RequestObjectsBuildCompleteTemplates)
{
    EXPECT_TRUE(run(R"({"configure":{"version":4,"username":"ann","password":"secret","servers":[{"type":1,"requests":[
        {"url":"https://h/%l","headers":{"X-B":"2","X-A":"1"},"body":"q=%x"},
        {"url":"https://h/get"}, 5]}]}})"));
    const std::vector<Resource::QueryOptions>& templates = service->requestTemplates[1];
    ASSERT_EQ(2u, templates.size()) << "elements that are not objects are skipped";
    EXPECT_EQ((std::vector<std::string>{"https://h/%l", "https://h/get"}), service->urlTemplates[1]);
    EXPECT_EQ("q=%x", templates[0].body);
    // The body decides the flags. A request with one is not merged and not stored in the cache,
    // while one without is marked for the cache. Both checks compare the whole value, so neither
    // carries the other's flag.
    EXPECT_EQ(Resource::QueryOptions::FlagNoMerge, templates[0].flags);
    EXPECT_EQ(Resource::QueryOptions::FlagStoreInCache, templates[1].flags);
    ASSERT_EQ(2u, templates[0].headers.size());
    EXPECT_EQ("X-A", templates[0].headers[0].first) << "headers in the object's member order";
    EXPECT_EQ("1", templates[0].headers[0].second);
    // The second request names no version or credentials of its own; these come from the top level
    // of the configuration.
    EXPECT_EQ(4, templates[1].dataVersion);
    EXPECT_EQ("ann", templates[1].user);
    EXPECT_EQ("secret", templates[1].password);
}

TEST_F(TileServiceConfiguration, FirstConfigurationWithoutProjectionFallsBackToWebMercator)
{
    {
        // The inner scope ends this capture before the second one starts, so the expected warning
        // cannot show up in the later check for its absence.
        testsupport::StdoutCapture out;
        EXPECT_TRUE(run(R"({"configure":{}})"));
        EXPECT_TRUE(out.hasLine(kConfigurePrefix + "Warning: No projection defined for svc (grid), using EPSG:3857"));
    }
    ASSERT_NE(nullptr, service->projection);
    EXPECT_EQ("EPSG:3857", service->projection->name);
    testsupport::StdoutCapture out;
    EXPECT_TRUE(run(R"({"configure":{"projection":"EPSG:4326"}})"));
    EXPECT_EQ("EPSG:4326", service->projection->name);
    EXPECT_TRUE(run(R"({"configure":{"projection":""}})"));
    EXPECT_EQ("EPSG:4326", service->projection->name) << "an empty name keeps the projection";
    // Covers both calls above: once a projection is set, neither a new name nor an empty one
    // brings the fallback warning back.
    EXPECT_FALSE(out.contains("No projection defined"));
}

TEST_F(TileServiceConfiguration, ExtentNeedsFourNumbers)
{
    // 0.01 as a float widened to double, the form in which the service holds it; the literal 0.01
    // would not compare equal.
    const double z = 0.009999999776482582;
    // Three numbers are not an extent: the command succeeds, but x and y stay unbounded.
    EXPECT_TRUE(run(R"({"configure":{"maxExtent":[0,0,10]}})"));
    EXPECT_EQ(-DBL_MAX, service->maxExtent.min[0]);
    EXPECT_EQ(DBL_MAX, service->maxExtent.max[1]);
    EXPECT_TRUE(service->containsPosition({1e300, -1e300, z}));
    EXPECT_FALSE(service->containsPosition({0, 0, 0.02})) << "no extent still bounds z";

    EXPECT_TRUE(run(R"({"configure":{"maxExtent":[0,0,10,10]}})"));
    EXPECT_EQ(0.0, service->maxExtent.min[0]);
    EXPECT_EQ(10.0, service->maxExtent.max[1]);
    EXPECT_EQ(-z, service->maxExtent.min[2]);
    EXPECT_EQ(z, service->maxExtent.max[2]);
    EXPECT_NE(0u, service->flags & IMap2DTileService::FlagExtentProjected)
        << "without a composite projection the extent counts as projected";
    // This point lies exactly on the box's limits in x, y and z, so the bounds are inclusive.
    EXPECT_TRUE(service->containsPosition({10, 0, z}));
    EXPECT_FALSE(service->containsPosition({10.5, 0, 0}));
}

// The extent passes through two conversions: from "maxExtent-projection" into the service's own
// projection when configured, then into the composite's projection when that is applied.
TEST_F(TileServiceConfiguration, ExtentIsProjectedIntoTheCompositeProjection)
{
    // Half the width of the Web Mercator world. Longitude 180 maps to H, and latitude 66.51326 to
    // H / 2.
    const double H = 20037508.342789244;
    // Given in degrees, stored in the service's own projection.
    EXPECT_TRUE(run(R"({"configure":{"projection":"EPSG:3857","maxExtent":[-180,0,180,66.51326044311186],
                        "maxExtent-projection":"EPSG:4326"}})"));
    EXPECT_NEAR(-H, service->maxExtent.min[0], 1e-3);
    EXPECT_NEAR(H / 2, service->maxExtent.max[1], 1e-3);

    // Any value other than 0 will do; applying a composite projection has to set the generation
    // back to 0.
    service->renderGeneration = 9;
    composite->applyProjection(Convertion::Projection::find("EPSG:4326", 0));
    EXPECT_EQ(0, service->renderGeneration);
    EXPECT_NE(0u, service->flags & IMap2DTileService::FlagExtentProjected);
    EXPECT_NEAR(-180.0, service->projectedExtent.min[0], 1e-6);
    EXPECT_NEAR(180.0, service->projectedExtent.max[0], 1e-6);
    EXPECT_NEAR(0.0, service->projectedExtent.min[1], 1e-6);
    EXPECT_NEAR(66.51326044311186, service->projectedExtent.max[1], 1e-6);

    // A conversion that fails leaves the unbounded box and says so.
    FailingProjection failing;
    // The service holds a plain pointer to this local object, which is why the test clears it at
    // the end.
    service->projection = &failing;
    testsupport::StdoutCapture out;
    service->projectExtent(composite->getProjection());
    EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: Failed to project tileService maxExtent from failing to EPSG:4326"));
    EXPECT_EQ(0u, service->flags & IMap2DTileService::FlagExtentProjected);
    // The box is unbounded on all three axes, z included, so a failed conversion does not hide the
    // service. The cleared flag tells it from a projected extent.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(-DBL_MAX, service->projectedExtent.min[axis]);
        EXPECT_EQ(DBL_MAX, service->projectedExtent.max[axis]);
    }
    // The local projection is destroyed when the test body returns, before the fixture's service,
    // which must not keep pointing at it.
    service->projection = nullptr;
}

// With no "maxExtent", the world from -180 to 180 degrees and up to latitude 85 stands in once the
// composite has a projection. In Web Mercator metres latitude 85 is 19971868.88, a little less
// than the 20037508.34 of longitude 180.
TEST_F(TileServiceConfiguration, WithoutExtentTheWorldIsSeenInBothProjections)
{
    EXPECT_TRUE(run(R"({"configure":{"projection":"EPSG:3857"}})"));
    composite->applyProjection(Convertion::Projection::find("EPSG:4326", 0));
    EXPECT_NEAR(-180.0, service->projectedExtent.min[0], 1e-9);
    EXPECT_NEAR(85.0, service->projectedExtent.max[1], 1e-9);
    EXPECT_NEAR(20037508.342789244, service->maxExtent.max[0], 1e-3);
    EXPECT_NEAR(19971868.880408563, service->maxExtent.max[1], 1e-3);
}

TEST_F(TileServiceConfiguration, ConfigurationIsWrittenWithoutCredentials)
{
    EXPECT_TRUE(run(R"({"configure":{"projection":"EPSG:3857","username":"ann","password":"s3cret","version":2,
        "alpha":0.25,"maxExtent":[1,2,3,4],"default-server-type":1,"servers":[
        {"type":1,"requests":[{"url":"https://h/%l","headers":{"Authorization":"Bearer t0ken"},"body":"b0dy"}]},
        {"type":0,"urls":["https://x/%l"]}]}})"));
    Json::Value config;
    service->getConfiguration(config);
    // The servers come out by ascending type, although type 1 was configured first, and the
    // request object is reduced to its URL. User name, password, headers and body have no
    // counterpart in the output.
    const Json::Value expected = parseJson(R"({"lod-ceil":false,"max-keys":1000,"name":"svc","type":"grid",
        "priority":0,"use-parent-tile":true,"use-border-tile":true,"use-depth-test":false,
        "have-premultiply-alpha":false,"projection":"EPSG:3857","retry":0,"use-filtering":true,"version":2,
        "alpha":0.25,"lod-factor":1.0,"maxExtent":[1.0,2.0,3.0,4.0],"default-server-type":1,"height-offset":0.0,
        "height-scale":1.0,"is-heightmap":false,
        "servers":[{"type":0,"urls":["https://x/%l"]},{"type":1,"urls":["https://h/%l"]}]})");
    EXPECT_EQ(compactJson(expected), compactJson(config));
    // Searches the whole text, so a value would also be found if it were written under some other
    // key.
    const std::string text = compactJson(config);
    for (const char* secret : {"ann", "s3cret", "t0ken", "b0dy"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
}

// Heights are drawn (sample - "height-offset") x "height-scale": a scale beyond +-30000 or an
// offset moving the ground more than half the earth's radius is refused with an error naming
// the value and its range, and the configuration changes nothing, its other keys included.
TEST_F(TileServiceConfiguration, HeightSettingsTheGlobeCannotDrawAreRefusedWholly)
{
    // The cases build on one another: a refused one leaves the scale and offset of the last
    // accepted one. Scale times offset may reach half the earth's radius, about 3189068.5. At
    // 30000 that allows 106.302, so 106 passes and 107 does not. At scale 0 the product is 0
    // whatever the offset, but going back to scale 1 fails while 1e300 is still stored. A scale of
    // the wrong type only warns.
    const struct {
        const char* settings;
        bool accepted;
        double scale, offset;
        const char* error;
    } cases[] = {
        {R"("height-scale": 30000, "height-offset": 106)", true, 30000.0, 106.0, ""},
        {R"("height-scale": 30001, "retry": 9)", false, 30000.0, 106.0,
         "value \"height-scale\" 30001 is outside -30000 ... 30000: the relief it raises does not fit on the globe."},
        {R"("height-offset": 107, "retry": 9)", false, 30000.0, 106.0,
         "value \"height-offset\" 107 is outside -106.302 ... 106.302 at \"height-scale\" 30000: it would move the "
         "ground by more than half the earth's radius."},
        {R"("height-scale": -30000)", true, -30000.0, 106.0, ""},
        {R"("height-scale": 0, "height-offset": 1e300)", true, 0.0, 1e300, ""},
        {R"("height-scale": 1)", false, 0.0, 1e300, "value \"height-offset\" 1e+300 is outside -3.18907e+06"},
        {R"("height-scale": 1, "height-offset": -3189068)", true, 1.0, -3189068.0, ""},
        {R"("height-scale": "tall")", true, 1.0, -3189068.0, ""},
    };
    for (const auto& c : cases) {
        testsupport::StdoutCapture out;
        Json::Value results;
        EXPECT_EQ(c.accepted, run(std::string(R"({"configure":{)") + c.settings + "}}", &results)) << c.settings;
        EXPECT_EQ(c.scale, service->heightScale) << c.settings;
        EXPECT_EQ(c.offset, service->heightOffset) << c.settings;
        // Two refused cases also carry a valid "retry" of 9. It staying 0 shows that the check
        // comes before any key is stored.
        EXPECT_EQ(0, service->retry) << c.settings;
        std::string error;
        // A case may leave no records at all. Indexing the missing entry then yields a null value,
        // over which the loop runs zero times.
        for (const Json::Value& record : results[0u])
            if (record.isObject() && record.isMember("error"))
                error = record["error"].asString();
        // rfind() with position 0 can match only at the start, so the table may hold just the
        // beginning of a long message. An empty expectation matches any text, so the next check
        // separately requires an error exactly when the case is refused.
        EXPECT_EQ(0u, error.rfind(c.error, 0)) << c.settings << ": " << compactJson(results);
        EXPECT_EQ(!c.accepted, !error.empty()) << c.settings;
        EXPECT_EQ(!c.accepted, out.contains(kConfigurePrefix + "Error: " + c.error)) << c.settings;
    }
}
