// The terrain height-map layer: born a height map over the whole plane, its own configuration
// names, and tile sizes that would make infinite resolutions refused (here and in the XYZ service).
#include "MapGeometryFixture.h"

using mapgeometrytest::MapGeometryFixture;

namespace {

using TerrainHeightMap = MapGeometryFixture;

// One layer goes through the cases in order, so the order matters: the 7 set by the second case is
// still the highest level in the later ones, which name no level limit of their own.
TEST_F(TerrainHeightMap, ConfigurationNamesAndRefusedSizes)
{
    auto* layer = attach(new MapGeometry::TerrainHeightMapLayer(4));
    EXPECT_TRUE(layer->flags & Map2D::IMap2DTileService::FlagIsHeightmap);
    EXPECT_EQ(-1.7976931348623157e308, layer->maxExtent.min[0]);
    EXPECT_EQ(1.7976931348623157e308, layer->maxExtent.max[1]);
    EXPECT_FLOAT_EQ(0.01f, static_cast<float>(layer->maxExtent.max[2]));

    struct Case {
        const char* configure;
        double tileSize;
        int32_t minDisplay, maxLevel;
        bool warns;
    };
    // The lowest shown level does not carry over: it is 5 when min-level 3 meets source-min-level
    // 5, then 0 again once neither is named. Sizes of 512 by 256 give 256, and 128 with a width of
    // 64 gives 64.
    const Case cases[] = {
        {R"({"bitmap-width": 512, "bitmap-height": 256})", 256, 0, 19, false},
        {R"({"min-level": 3, "source-min-level": 5, "source-max-level": 7})", 256, 5, 7, false},
        {R"({"bitmap-width": 0})", 256, 0, 7, true},
        {R"({"bitmap-height": -64, "min-level": 2})", 256, 2, 7, true},
        {R"({"texture-size": 0})", 256, 0, 7, true},
        {R"({"texture-size": 128, "bitmap-width": 64})", 64, 0, 7, false},
    };
    for (const Case& c : cases) {
        Json::Value results;
        // A refused size does not fail the command: configure still returns true, the tile size
        // stays 256 and only a warning in the results tells of it.
        EXPECT_TRUE(run(*layer, std::string("{\"configure\": ") + c.configure + "}", &results)) << c.configure;
        EXPECT_EQ(c.tileSize, layer->tileSize) << c.configure;
        EXPECT_EQ(c.minDisplay, layer->minDisplayLod) << c.configure;
        EXPECT_EQ(c.maxLevel, layer->getMaxLod()) << c.configure;
        EXPECT_EQ(c.warns, testsupport::compactJson(results).find("warning") != std::string::npos) << c.configure;
        EXPECT_TRUE(std::isfinite(layer->resolution(0))) << c.configure;
    }
}

} // namespace
