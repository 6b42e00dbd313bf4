// The tile service commands: render options, the extent in degrees and the level/zoom conversions.
#include "TileServiceFixture.h"
#include "support/StdoutCapture.h"

using testsupport::GridTileService;
using testsupport::compactJson;
using Map2D::IMap2DTileService;

namespace {

using TileServiceCommands = testsupport::TileServiceFixture<GridTileService>;

// The parameter list that follows the command's name in a log line, up to the space before the
// message. The commands tested here share one signature, so only the name in front differs.
const std::string kTail = "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) ";

} // namespace

// The cases run in order on one service. The last passes an array instead of an object: it changes
// no option and keeps 0.25 from the case before, yet still succeeds and raises the generation.
TEST_F(TileServiceCommands, BrightnessIsClampedIntoTheColourScale)
{
    const struct {
        const char* query;
        float brightness;
    } cases[] = {
        {R"({"setRenderOptions":{"brightness":1.7}})", 1.0f},
        {R"({"setRenderOptions":{"brightness":-2}})", 0.0f},
        {R"({"setRenderOptions":{"brightness":0.25}})", 0.25f},
        {R"({"setRenderOptions":[]})", 0.25f},
    };
    int32_t generation = service->renderGeneration;
    for (const auto& c : cases) {
        EXPECT_TRUE(run(c.query));
        EXPECT_EQ(c.brightness, service->brightness) << c.query;
        EXPECT_EQ(c.brightness, service->colorScale[0]);
        EXPECT_EQ(c.brightness, service->colorScale[2]);
        // Brightness scales the colour channels only; the fourth factor, for alpha, stays 1.
        EXPECT_EQ(1.0f, service->colorScale[3]);
        EXPECT_EQ(++generation, service->renderGeneration) << "every call raises the generation";
    }
}

TEST_F(TileServiceCommands, ColourMatrixAndFlagBits)
{
    // A value that is neither 0 nor 1, so the skipped element can be told from one that was reset.
    service->colorMatrix[1] = 7.0f;
    Json::Value results;
    EXPECT_TRUE(run(R"({"setRenderOptions":{"color-matrix":[2,"x",3],"ndvi":true,"nrg":true,"use-alpha":false,
                        "eye":"left"}})", &results));
    EXPECT_EQ(2.0f, service->colorMatrix[0]);
    EXPECT_EQ(7.0f, service->colorMatrix[1]) << "a non-numeric element leaves its float";
    EXPECT_EQ(3.0f, service->colorMatrix[2]);
    // The array has three elements; those past its end, such as 3 and 15, hold the identity's 0
    // and 1.
    EXPECT_EQ(0.0f, service->colorMatrix[3]);
    EXPECT_EQ(1.0f, service->colorMatrix[15]);
    EXPECT_EQ(0x2u | 0x4u | 0x8u | 0x20u, service->renderFlags);
    EXPECT_EQ(0u, results.size());

    EXPECT_TRUE(run(R"({"setRenderOptions":{"use-alpha":true,"ndvi":false,"eye":"right"}})"));
    // Options the call does not name keep their bits, so "nrg" leaves 0x2 set. The bits 0x4 and
    // 0x8 go with the two reversed switches, and the left eye's 0x20 gives way to the right eye's
    // 0x40.
    EXPECT_EQ(0x2u | 0x40u, service->renderFlags);
    EXPECT_TRUE(run(R"({"setRenderOptions":{"eye":"both"}})"));
    EXPECT_EQ(0x2u, service->renderFlags);

    testsupport::StdoutCapture out;
    // Sets an eye bit by hand, since the call before left none and the clearing could not be seen
    // otherwise.
    service->renderFlags |= 0x20u;
    EXPECT_TRUE(run(R"({"setRenderOptions":{"eye":1,"nrg":"yes"}})", &results));
    EXPECT_EQ(0x2u, service->renderFlags) << "a wrong-typed eye still clears both eye bits";
    // The records come in the order the code reads its keys, "nrg" before "eye", not in the order
    // of the query.
    EXPECT_EQ(R"([[{"warning":"value \"nrg\" is defined but not of type isBool."},)"
              R"({"warning":"value \"eye\" is defined but not of type isString."}]])",
              compactJson(results));
    EXPECT_TRUE(out.hasLine("(GridalSDK bool Map2D::IMap2DTileService::setRenderOptions" + kTail +
                            "Warning: value \"eye\" is defined but not of type isString."));
}

TEST_F(TileServiceCommands, ColourTableIsPackedInMemoryOrder)
{
    const struct {
        const char* table;
        std::vector<uint32_t> words;
        float scale, offset;
    } cases[] = {
        {"[1,0,0,1,0,1,0,1,0.5]", {0xFF0000FFu, 0xFF00FF00u}, 0.5f, 0.25f},
        {"[2,-1,0.5,1]", {0xFF7F00FFu}, 0.0f, 0.5f},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so the flag seen afterwards was set by this call.
        service->colorTableChanged = false;
        EXPECT_TRUE(run(std::string(R"({"setRenderOptions":{"color-table":)") + c.table + "}}"));
        EXPECT_EQ(c.words, service->colorTable) << c.table;
        EXPECT_TRUE(service->colorTableChanged);
        EXPECT_EQ(c.scale, service->colorTableScale[3]);
        EXPECT_EQ(c.offset, service->colorTableOffset[0]);
    }
    EXPECT_TRUE(run(R"({"setRenderOptions":{"color-table":"none"}})"));
    EXPECT_TRUE(service->colorTable.empty());
    EXPECT_EQ(0.5f, service->colorTableOffset[0]) << "an empty table leaves the lookup coordinates";
}

TEST_F(TileServiceCommands, ZoomAndLevelConversions)
{
    Json::Value results;
    // The zoom is the level's resolution, here 2^-3 = 0.125.
    EXPECT_TRUE(run(R"({"getZoomForLod":{"lod":3}})", &results));
    EXPECT_EQ(R"([{"zoom":0.125}])", compactJson(results));

    testsupport::StdoutCapture out;
    // A numeric string is not converted. The value is mandatory, so the command fails, unlike an
    // optional key of the wrong type, which only warns.
    EXPECT_FALSE(run(R"({"getZoomForLod":{"lod":"3"}})", &results));
    const std::string mandatory = "value \"lod\" not defined or not of type isNumeric. This value is mandatory for this function.";
    EXPECT_EQ("[[{\"error\":\"" + std::string("value \\\"lod\\\" not defined or not of type isNumeric. This value is "
                                             "mandatory for this function.") + "\"}]]",
              compactJson(results));
    EXPECT_TRUE(out.hasLine("(GridalSDK bool Map2D::IMap2DTileService::getZoomForLod" + kTail + "Error: " + mandatory));
    EXPECT_FALSE(run(R"({"getLodForZoom":[1]})", &results));
    EXPECT_EQ(R"([[{"error":"trying to read from an array instead of an object."}]])", compactJson(results));
    // The same message is an error record in the results but a warning in the log.
    EXPECT_TRUE(out.hasLine("(GridalSDK bool Map2D::IMap2DTileService::getLodForZoom" + kTail +
                            "Warning: trying to read from an array instead of an object."));

    // Without memory: the level of 0.3 is 1 whatever the current level, which stays.
    service->currentLevel = 2;
    service->flags |= IMap2DTileService::FlagLodCeil;
    EXPECT_TRUE(run(R"({"getLodForZoom":{"zoom":0.3}})", &results));
    // Level 1 has resolution 0.5 and level 2 has 0.25; the answer is the finest level that is not
    // finer than 0.3.
    EXPECT_EQ(R"([{"lod":1}])", compactJson(results));
    EXPECT_EQ(2, service->currentLevel);
}

TEST_F(TileServiceCommands, ExtentsAreAnsweredInDegrees)
{
    // The x maximum is half the width of the Web Mercator world in metres, which is longitude 180.
    ASSERT_TRUE(run(R"({"configure":{"projection":"EPSG:3857","maxExtent":[0,0,20037508.342789244,0]}})"));
    Json::Value results;
    EXPECT_TRUE(run(R"({"getExtents":null})", &results));
    const Json::Value& aabb = results[0u]["aabb"];
    EXPECT_NEAR(0.0, aabb["min-x"].asDouble(), 1e-9);
    EXPECT_NEAR(180.0, aabb["max-x"].asDouble(), 1e-9);
    EXPECT_NEAR(0.0, aabb["max-y"].asDouble(), 1e-9);
    // The height bound is not converted to degrees. It is kept as a float's 0.01, hence the wider
    // tolerance than for the angles.
    EXPECT_NEAR(0.01, aabb["max-z"].asDouble(), 1e-6);
}
