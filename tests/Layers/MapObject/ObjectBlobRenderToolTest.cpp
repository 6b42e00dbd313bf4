// End to end with gridal-render: a binary object file written here is loaded by a "Vector"
// layer's "addObject" over the 2D map, and the screenshot shows its line along the equator
// through the view's centre; a damaged copy of the file draws nothing and is reported.
#include "support/ObjectBlobWriter.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

bool isRed(const std::vector<int>& p)
{
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

// Runs the tool on a map with one vector layer that loads `bytes` as a file; answers the
// screenshot's rows (RGBA) and puts the tool's output in `output`.
std::vector<uint8_t> drawFile(const std::vector<uint8_t>& bytes, std::string& output)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("marks.bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string shot = dir.file("marks.png");
    const std::string script = dir.write(
        "marks.txt", "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n" + testsupport::map2DLayerLines() +
                         "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": "
                         "{\"longitude\": 0, \"latitude\": 0, \"lod\": 2}}}}\n"
                         "{\"createLayer\": {\"type\": \"Vector\", \"id\": 3}}\n"
                         "{\"executeOnLayer\": {\"id\": 3, \"query\": {\"addObject\": {\"blob\": \"" +
                         file +
                         "\", \"id\": 5, \"inner-size\": 2, \"outer-size\": 0, "
                         "\"inner-color\": {\"r\": 1, \"g\": 0, \"b\": 0, \"a\": 1}}}}}\n"
                         "advance 16\nidle 20000\nscreenshot " +
                         shot + "\n");
    const testsupport::ChildRun run =
        testsupport::runRenderTool("--clock manual --size 512x512 --script '" + script + "'");
    output = run.output;
    EXPECT_EQ(0, run.status) << run.output;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
    EXPECT_EQ(512, width) << run.output;
    return width == 512 && height == 512 ? rows : std::vector<uint8_t>();
}

} // namespace

TEST(ObjectBlobRenderTool, AVectorLayerDrawsTheLinesOfAFile)
{
    // Along the equator far past both sides of the view, and a polygon beside it.
    testsupport::BlobBytes body;
    body.chunk(3, testsupport::blobShapes(3, {{1, "equator", "", {{-170, 0}, {170, 0}}, {}}}))
        .chunk(6, testsupport::blobShapes(6, {{2, "isle", "", {{10, 10}, {60, 10}, {10, 60}}, {0, 1, 2}}}))
        .end();
    const std::vector<uint8_t> bytes = testsupport::objectBlobFile(body.bytes());

    std::string output;
    const std::vector<uint8_t> rows = drawFile(bytes, output);
    ASSERT_FALSE(rows.empty());
    for (int x : {20, 256, 490})
        EXPECT_TRUE(isRed(testsupport::pixelOf(rows, 512, x, 256))) << "on the line at x " << x << "\n" << output;
    for (int y : {20, 490})
        EXPECT_FALSE(isRed(testsupport::pixelOf(rows, 512, 256, y))) << "away from the line at y " << y;

    // The same file with its zlib stream damaged: nothing is drawn, the failure is logged.
    std::vector<uint8_t> damaged = bytes;
    for (size_t i = 20; i < damaged.size(); ++i)
        damaged[i] = static_cast<uint8_t>(damaged[i] ^ 0xA5);
    const std::vector<uint8_t> none = drawFile(damaged, output);
    ASSERT_FALSE(none.empty());
    EXPECT_FALSE(isRed(testsupport::pixelOf(none, 512, 256, 256))) << output;
    EXPECT_NE(std::string::npos, output.find("Failed to read in stream, cannot read ")) << output;
}
