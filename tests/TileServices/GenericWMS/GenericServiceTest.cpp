// The generic map service: "$@" slots and their parameter values, the column and row codes,
// its level choice with "over-lod", its configuration keys and refusals, numbers written
// whatever the locale, and the kind fetching one view from a loopback server.
#include "GenericWMS/GenericServiceLayer.h"
#include "Map2D/ServiceLoopback.h"
#include "Map2D/TileServiceFixture.h"
#include "support/StdoutCapture.h"

#include <locale>

using GenericWMS::GenericServiceLayer;

namespace {

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

class GenericService : public testsupport::TileServiceFixture<GenericServiceLayer> {
protected:
    // Configures a template and parameter list and answers the URL of one tile.
    std::string urlFor(const std::string& url, const std::string& params, const Platform::TileKey& key)
    {
        EXPECT_TRUE(run(R"({"configure": {"url": [)" + testsupport::compactJson(Json::Value(url)) +
                        R"(], "params": )" + params + "}}"));
        Resource::QueryOptions request;
        service->getTileRequest(key, request);
        return request.url;
    }
};

// A locale whose decimal point is a comma and which groups thousands.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

TEST_F(GenericService, TemplatesGetNumberedSlots)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/$@/$@/$@.png", "a/%1%/%2%/%3%.png"},
        {"q=%20&p=%%", "q=%%20&p=%%"},
        {"$x@y$", "$x@y$"},
        {"$@$@$@$@$@$@$@$@$@$@", "%1%%2%%3%%4%%5%%6%%7%%8%%9%%10%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, GenericServiceLayer::convertTemplate(c.in)) << c.in;

    run(R"({"configure": {"url": ["t/$@", 5, true, null, [1], {"a": 1}]}})");
    EXPECT_EQ((std::vector<std::string>{"t/%1%", "5", "true", ""}), service->urlTemplates[0]);
}

TEST_F(GenericService, SlotsAreFilledWithTheirParameters)
{
    const std::string xyz = "x=$@&y=$@&z=$@";
    EXPECT_EQ("x=5&y=2&z=3", urlFor(xyz, R"(["$x", "$tmsy", "$z"])", keyAt(5, 2, 3)));
    EXPECT_EQ("x=5&y=5&z=3", urlFor(xyz, R"(["$x", "$y", "$z"])", keyAt(5, 2, 3)));
    // A literal percent sign goes out as it came in.
    EXPECT_EQ("a%20b/5", urlFor("a%20b/$@", R"(["$x"])", keyAt(5, 2, 3)));
    // A slot without a parameter stays; a parameter without a slot is not used.
    EXPECT_EQ("5/%2%", urlFor("$@/$@", R"(["$x"])", keyAt(5, 2, 3)));
    EXPECT_EQ("7", urlFor("$@", R"(["$z", "$x"])", keyAt(5, 2, 7)));
    EXPECT_EQ("5/5/5/5/5/5/5/5/5/3",
              urlFor("$@/$@/$@/$@/$@/$@/$@/$@/$@/$@", R"(["$x","$x","$x","$x","$x","$x","$x","$x","$x","$z"])",
                     keyAt(5, 2, 3)));
    EXPECT_EQ("s=0.0000000000", urlFor("s=$@", R"(["$scale"])", keyAt(1, 1, 4)));
    EXPECT_EQ("-180.0000000000,-85.0511287798,180.0000000000,85.0511287798",
              urlFor("$@,$@,$@,$@", R"(["$left", "$bottom", "$right", "$top"])", keyAt(0, 0, 0)));
    // The level-0 resolution is 156543.03392804062, a hair under the world's width / 256.
    EXPECT_EQ("-0.0000000447,-0.0000000447,20037508.3427891545,20037508.3427891545",
              urlFor("$@,$@,$@,$@", R"(["$mleft", "$mbottom", "$mright", "$mtop"])", keyAt(1, 1, 1)));
    // A level-28 row counted from the north, exactly.
    EXPECT_EQ("268435454", urlFor("$@", R"(["$y"])", keyAt(0, 1, 28)));
}

TEST_F(GenericService, ColumnAndRowCodes)
{
    // 256-pixel tiles and the plan level 18: k = 26, so column 5 at level 3 is 5 << 23 plus 2^26.
    run(R"({"configure": {}})");
    EXPECT_EQ(18, service->basePixelPlanLevel);
    EXPECT_EQ("5000000,4000000", urlFor("$@,$@", R"(["$qx", "$qy"])", keyAt(5, 0, 3)));
    // A level finer than k clears nothing; shifts keep 64 bits before the 28-bit mask.
    EXPECT_EQ(0x40003E8u, service->quadCode(1000.7, 30));
    // Cleared toward minus infinity: -1000 becomes -2^26.
    EXPECT_EQ(0x0u, service->quadCode(-1000.0, 0));

    Json::Value results;
    run(R"({"configure": {"bit-shifts-to-proj-unit": 8, "base-pixel-plan-zoom-level": 20}})");
    EXPECT_EQ(4096.0, service->baseResolution);
    EXPECT_EQ(8, service->bitShifts);
    // k = 28: at level 0 all 28 kept bits are cleared and 2^28 is masked away.
    EXPECT_EQ(0x0u, service->quadCode(1000.0, 0));
    EXPECT_EQ(0x3E800u, service->quadCode(1000.0, 28));

    run(R"({"configure": {"bit-shifts-to-proj-unit": 32}})", &results);
    EXPECT_EQ(8, service->bitShifts);
    EXPECT_NE(std::string::npos,
              testsupport::compactJson(results).find(
                  R"(value \"bit-shifts-to-proj-unit\" is defined but not from 0 to 31.)"));
    run(R"({"configure": {"bit-shifts-to-proj-unit": 31}})");
    // 3e7 << 31 needs 56 bits; its low 28 are 0.
    EXPECT_EQ(0x0u, service->quadCode(3e7, 30));
}

TEST_F(GenericService, LevelChoiceAndOverLod)
{
    const double r3 = service->resolution(3);
    EXPECT_EQ(156543.03392804062 / 8, r3);
    // One level finer than the base's rule.
    EXPECT_EQ(4, service->lodForResolution(r3 * 0.9));
    // Hysteresis: one level coarser only past the dead zone.
    EXPECT_EQ(4, service->lodForResolution(r3 * 1.01));
    EXPECT_EQ(3, service->lodForResolution(r3 * 1.2));
    EXPECT_EQ(18, service->lodForResolution(0.0));
    service->currentLevel = 0;
    run(R"({"configure": {"over-lod": 1}})");
    EXPECT_EQ(5, service->lodForResolution(r3 * 0.9));

    // Level 18 plus over-lod 1 lies outside [0, 18]: kept at 18 so the finest level shows.
    const double area[4] = {0, 0, 100, 100};
    Map2D::TileList tiles;
    service->tilesForView(18, area, tiles, 0, 1.0f, 1.0f);
    ASSERT_EQ(1u, tiles.size());
    EXPECT_EQ(18, tiles[0].key.level);
    tiles.clear();
    service->tilesForView(2, area, tiles, 0, 1.0f, 1.0f);
    ASSERT_EQ(1u, tiles.size());
    EXPECT_EQ(3, tiles[0].key.level);
}

TEST_F(GenericService, ConfigurationKeysAndRefusals)
{
    Json::Value results;
    ASSERT_TRUE(run(R"({"configure": {"zoomSpan": [2.5, 10], "texture-size": 0, "resolution": -3,
                                      "local-origo-east": 100, "over-lod": "x", "params": [7, "$x"]}})",
                    &results));
    EXPECT_EQ(0, service->zoomMin);
    EXPECT_EQ(10, service->zoomMax);
    EXPECT_EQ(256.0, service->textureSize);
    EXPECT_EQ(156543.03392804062, service->baseResolution);
    EXPECT_EQ(100.0, service->originEast);
    EXPECT_EQ(std::vector<int32_t>{GenericServiceLayer::ParamX}, service->params);
    const std::string text = testsupport::compactJson(results);
    for (const char* warning : {R"(value \"texture-size\" is defined but not a positive number.)",
                                R"(value \"resolution\" is defined but not a positive number.)",
                                R"(value \"over-lod\" is defined but not of type isNumeric.)"})
        EXPECT_NE(std::string::npos, text.find(warning)) << warning << " in " << text;

    run(R"({"configure": {"zoomSpan": [1, 29]}})", &results);
    EXPECT_EQ(1, service->zoomMin);
    EXPECT_EQ(10, service->zoomMax);
    EXPECT_NE(std::string::npos, testsupport::compactJson(results).find("its highest level is above 28"));

    testsupport::StdoutCapture capture;
    EXPECT_FALSE(run(R"({"configure": {"params": ["$z", "$x*2", "$y"]}})"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: GenericLayer : complex formulat has been removed for now."));
    EXPECT_EQ(std::vector<int32_t>{GenericServiceLayer::ParamZ}, service->params);
}

TEST_F(GenericService, NumbersIgnoreTheLocale)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    const std::string url = urlFor("$@/$@/$@", R"(["$mleft", "$x", "$qx"])", keyAt(12345, 0, 16));
    std::locale::global(previous);
    EXPECT_EQ("-12488587.4293452539/12345/4732C00", url);
}

using GenericLoopback = testsupport::ServiceLoopback;

TEST_F(GenericLoopback, AMapLayerFetchesOneViewThroughTheTemplate)
{
    Map2D::IMap2DTileService* service =
        createService("GenericMapService", R"({"url": [")" + server.url("/g") +
                                               R"(?x=$@&y=$@&z=$@"], "params": ["$x", "$y", "$z"], "zoomSpan": [0, 5]})");
    ASSERT_TRUE(service);
    serve({"/g"});
    const double area[4] = {-1000, -1000, 1000, 1000};
    EXPECT_EQ((std::vector<std::string>{"/g?x=0&y=0&z=1", "/g?x=0&y=1&z=1", "/g?x=1&y=0&z=1", "/g?x=1&y=1&z=1"}),
              fetchView(*service, 1, area));
}
