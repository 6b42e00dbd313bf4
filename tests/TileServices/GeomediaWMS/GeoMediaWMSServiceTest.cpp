// The GeoMedia WMS service: the Web Mercator grid seen from the service's projection, the
// fourteen placeholders in URL and body, its configuration keys and refusals, numbers written
// whatever the locale, and the kind fetching one view from a loopback server.
#include "GeomediaWMS/GeoMediaWMSServiceLayer.h"
#include "Map2D/ServiceLoopback.h"
#include "Map2D/TileServiceFixture.h"

#include <locale>

using GeomediaWMS::GeoMediaWMSServiceLayer;

namespace {

using GeoMediaService = testsupport::TileServiceFixture<GeoMediaWMSServiceLayer>;
// Drives the GeoMedia WMS tile service with JSON commands and checks the numbers it writes into
// tile requests. A command passed to run configures the service, a key comes from
// tileKeyForPosition or keyAt, and getTileRequest turns that key into a URL and a body. Tiles are
// cut on the Web Mercator grid even when the service works in degrees, so their bounds are
// converted to its projection afterwards. Some tests overwrite urlTemplates[0] after configuring,
// to look at a few placeholders alone. H is half the width of the Web Mercator world in metres.
constexpr double H = 20037508.342789244;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

std::string urlOf(const GeoMediaWMSServiceLayer& service, const Platform::TileKey& key)
{
    Resource::QueryOptions request;
    service.getTileRequest(key, request);
    return request.url;
}

struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

} // namespace

TEST_F(GeoMediaService, WebMercatorGrid)
{
    EXPECT_EQ(0, service->getMinLod());
    EXPECT_EQ(18, service->getMaxLod());
    EXPECT_EQ(156543.03392804062, service->resolution(0));
    // Levels past the finest share its resolution: 25 is read as 18.
    EXPECT_EQ(service->resolution(18), service->resolution(25));

    run(R"({"configure": {}})");
    Platform::TileKey key;
    // The world's centre is where the four tiles of level 1 meet; it belongs to the north-east
    // one. Rows count up from the south.
    service->tileKeyForPosition({0, 0}, 1, key);
    EXPECT_EQ(1, key.x);
    EXPECT_EQ(1, key.y);
    // Level 2 has four columns and rows: (1 + 0.6) / 2 * 4 = 3.2 gives column 3, (1 - 0.6) / 2 * 4
    // = 0.8 gives row 0.
    service->tileKeyForPosition({H * 0.6, -H * 0.6}, 2, key);
    EXPECT_EQ(3, key.x);
    EXPECT_EQ(0, key.y);

    run(R"({"configure": {"texture-size": 512}})");
    // A 512-pixel tile covers twice the ground at the same level, so 3.2 and 0.8 halve to 1.6 and
    // 0.4.
    service->tileKeyForPosition({H * 0.6, -H * 0.6}, 2, key);
    EXPECT_EQ(1, key.x);
    EXPECT_EQ(0, key.y);
    EXPECT_EQ("w=512", [&] {
        service->urlTemplates[0] = {"w=%WIDTH"};
        return urlOf(*service, keyAt(0, 0, 2));
    }());
}

TEST_F(GeoMediaService, PlaceholdersInUrlAndBody)
{
    // %XMIN stands twice in the URL and again in the body, so a replacement that stopped at the
    // first match would show.
    run(R"({"configure": {"servers": [{"requests": [
        {"url": "u?a=%XMIN&b=%XMIN&c=%YMAX&ll=%LON1,%LAT1,%LON2,%LAT2&m=%MERCXMAX&w=%WIDTH&h=%HEIGHT",
         "body": "<box>%XMIN %YMIN %XMAX %YMAX</box>"}]}]}})");
    Resource::QueryOptions request;
    service->getTileRequest(keyAt(1, 1, 1), request);
    // 24 significant digits; the level-0 resolution is a hair under the world's width / 256,
    // so the tile at the centre starts 4.5e-08 west of it.
    EXPECT_EQ("u?a=-4.470348358154296875e-08&b=-4.470348358154296875e-08&c=20037508.3427891544997692"
              "&ll=-4.01578225546861327505648e-13,-4.01578225546861327505648e-13,179.999999999999204192136,"
              "85.0511287798065183096696&m=20037508.3427891544997692&w=256&h=256",
              request.url);
    EXPECT_EQ("<box>-4.470348358154296875e-08 -4.470348358154296875e-08 20037508.3427891544997692 "
              "20037508.3427891544997692</box>",
              request.body);

    run(R"({"configure": {"servers": [{"requests": [{"url": "plain"}]}]}})");
    Resource::QueryOptions plain;
    // The same tile now takes the new template. Text without placeholders passes unchanged, and a
    // request entry without "body" leaves the body empty.
    service->getTileRequest(keyAt(1, 1, 1), plain);
    EXPECT_EQ("plain", plain.url);
    EXPECT_TRUE(plain.body.empty());
}

TEST_F(GeoMediaService, GeographicServiceProjection)
{
    run(R"({"configure": {"projection": "EPSG:4326", "keep-aspect": true}})");
    // Longitude 200 is taken as 180: the east edge, one column past the last (no further clamping).
    Platform::TileKey key;
    service->tileKeyForPosition({200, 10}, 1, key);
    EXPECT_EQ(2, key.x);
    EXPECT_EQ(1, key.y);

    Foundation::Vector2d min, max;
    service->tileBounds(keyAt(0, 1, 1), min, max);
    EXPECT_NEAR(-180.0, min.x, 1e-9);
    EXPECT_NEAR(0.0, min.y, 1e-9);
    EXPECT_NEAR(0.0, max.x, 1e-6);
    EXPECT_NEAR(85.0511287798, max.y, 1e-9);

    // A box 180 degrees wide and 85.05 high: the height follows the box, truncated.
    service->urlTemplates[0] = {"%WIDTH,%HEIGHT,%MERCXMIN,%XMIN"};
    // 256 * 85.05 / 180 = 120.96, cut to 120. %MERCXMIN stays in metres while %XMIN follows the
    // service's projection into degrees.
    EXPECT_EQ("256,120,-20037508.3427892439067364,-180", urlOf(*service, keyAt(0, 1, 1)));
}

TEST_F(GeoMediaService, ConfigurationKeysAndRefusals)
{
    // Set by hand first, so that the check below shows the configuration clearing it.
    service->flags |= Map2D::IMap2DTileService::FlagDegreeScaling;
    Json::Value results;
    // A refused value costs a warning, not the command: run still succeeds, "min-lod" is applied,
    // and the three refused keys keep their former values.
    ASSERT_TRUE(run(R"({"configure": {"max-lod": 29, "min-lod": 2, "texture-size": -1, "keep-aspect": 1}})",
                    &results));
    EXPECT_EQ(0u, service->flags & Map2D::IMap2DTileService::FlagDegreeScaling);
    EXPECT_EQ(18, service->maxLod);
    EXPECT_EQ(2, service->minLod);
    EXPECT_EQ(256.0, service->textureSize);
    EXPECT_FALSE(service->keepAspect);
    const std::string text = testsupport::compactJson(results);
    // The backslashes are part of the text searched for: the warnings are JSON strings, where
    // inner quotes are escaped.
    for (const char* warning : {R"(value \"max-lod\" is defined but above level 28.)",
                                R"(value \"texture-size\" is defined but not a positive number.)",
                                R"(value \"keep-aspect\" is defined but not of type isBool.)"})
        EXPECT_NE(std::string::npos, text.find(warning)) << warning << " in " << text;
    run(R"({"configure": {"max-lod": 20}})");
    EXPECT_EQ(20, service->maxLod);
}

TEST_F(GeoMediaService, NumbersIgnoreTheLocale)
{
    run(R"({"configure": {}})");
    service->urlTemplates[0] = {"%LAT2"};
    // The new locale owns the facet and deletes it, so there is no delete here.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    const std::string url = urlOf(*service, keyAt(0, 0, 0));
    // Restored before the check, so that neither its output nor a later test runs with the comma.
    std::locale::global(previous);
    EXPECT_EQ("85.0511287798065183096696", url);
}

using GeoMediaLoopback = testsupport::ServiceLoopback;

TEST_F(GeoMediaLoopback, AMapLayerPostsOneViewsBoxes)
{
    Map2D::IMap2DTileService* service = createService(
        "GeoMediaWMSService", R"({"servers": [{"requests": [{"url": ")" + server.url("/gm") +
                                  R"(?w=%WIDTH&h=%HEIGHT", "body": "%XMIN,%YMIN,%XMAX,%YMAX"}]}]})");
    ASSERT_TRUE(service);
    serve({"/gm"});
    // West, south, east, north: a box inside the south-east quarter, which is the single tile (1,
    // 0) at level 1.
    const double area[4] = {1000, -1000, 2000, -500};
    EXPECT_EQ((std::vector<std::string>{"/gm?w=256&h=256"}), fetchView(*service, 1, area));
    const std::vector<testsupport::LoopbackHttpServer::Received> received = server.requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("-4.470348358154296875e-08,-20037508.3427892439067364,20037508.3427891544997692,"
              "-4.470348358154296875e-08",
              received[0].body);
}
