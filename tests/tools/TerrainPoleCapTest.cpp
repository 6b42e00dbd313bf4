// The 3D terrain layer's pole cap as a host meets it: gridal-render over height tiles raised far
// above the ellipsoid, the cap's place read from the depth under it.
#include "HeightTilesSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

// The whole earth 100 km up, in height tiles of 64 samples a side (levels 0 to 3), drawn by the
// terrain layer alone from 1,000 km over the north pole. The cap's rim is measured on the drawn
// tiles' last row, so the cap lies on their ground: the depth under the middle of the view (the
// cap, over the pole) is 100 km up, as the tiles' ground at a corner is, the cap's ice shows
// there, and no background shows between cap and tiles. A rim measured past the tiles' edge
// finds no ground and leaves the cap on the ellipsoid, 100 km under the tiles round it.
TEST(TerrainPoleCap, TheCapOverRaisedGroundLiesOnTheTilesGround)
{
    const double raised = 100000.0;
    testsupport::TempDir dir;
    ASSERT_EQ(0, testsupport::cutTiles(dir, "raised",
                                       testsupport::gtxGrid(-180, 180, -90, 90, static_cast<float>(raised)),
                                       " --levels 3 --size 64 --encoding terrain")
                     .status);
    const std::string script =
        "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
        "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 1}}\n"
        "{\"createLayer\": {\"type\": \"Map3DTerrain\", \"id\": 5}}\n"
        "{\"executeOnLayer\": {\"id\": 5, \"query\": {\"configure\": {\"sources\": {\"raised\": {\"name\": "
        "\"raised\", \"type\": \"GEOTIFF\", \"urlscheme\": \"openstreetmap\", \"baseurl\": \"" +
        dir.file("raised") +
        "/%l/%x/%y.tif\", \"minlevel\": 0, \"maxlevel\": 3, \"priority\": 5}}}}}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": 20, \"latitude\": 90, "
        "\"height\": 1000000, \"pitch\": 0}}}}\n"
        "idle 120000\n"
        "{\"getPositionForScreenCoordinate\": {\"x\": 128, \"y\": 128, \"asynchronous\": false}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"getPositionForScreenCoordinate\": {\"x\": 4, \"y\": 4}}}}\n"
        "screenshot " +
        dir.file("cap.png") + "\n";
    const testsupport::ChildRun run = testsupport::runRenderTool(
        "--clock manual --size 256x256 --script '" + dir.write("cap.txt", script) + "'");
    ASSERT_EQ(0, run.status) << run.output;
    const std::vector<Json::Value> answers = testsupport::linesAfter(run.output, "answer true ");
    ASSERT_GE(answers.size(), 2u) << run.output;

    const Json::Value& depth = answers[answers.size() - 2];
    ASSERT_EQ("depthClicked", depth["action"].asString()) << run.output;
    ASSERT_EQ(1u, depth["hits"].size()) << "the depth under the middle: " << depth;
    const Json::Value& cap = depth["hits"][0];
    EXPECT_GT(cap["latitude"].asDouble(), 89.9) << cap;
    EXPECT_NEAR(raised, cap["height"].asDouble(), 500.0) << "the cap over the pole: " << cap;

    const Json::Value& ground = answers.back();
    ASSERT_TRUE(ground.isMember("height")) << "the corner meets no tile: " << ground;
    EXPECT_LT(ground["latitude"].asDouble(), 85.05) << ground;
    EXPECT_NEAR(raised, ground["height"].asDouble(), 500.0) << "the tiles' ground: " << ground;

    int width = 0, height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(dir.file("cap.png"), width, height);
    ASSERT_EQ(256, width) << run.output;
    const uint8_t ice[3] = {222, 230, 236};
    EXPECT_TRUE(testsupport::shows(rows, width, 128, 128, ice));
    int background = 0;
    for (size_t at = 0; at + 3 < rows.size(); at += 4)
        background += rows[at] + rows[at + 1] + rows[at + 2] <= 60;
    EXPECT_EQ(0, background) << "background pixels between cap and tiles";
}

} // namespace
