// The features example as a host runs it: the blob written by gridal-feature-blob from the
// example's JSON, the styles and the blob given to a "Features" layer, and one screenshot whose
// pixels show each kind of feature. Without the world tiles the map is the clear colour.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void replaceIn(std::string& script, const std::string& from, const std::string& to)
{
    const size_t at = script.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        script.replace(at, from.size(), to);
}

// The example with its blob in `dir` and its tiles in an empty folder there, so the map is the
// clear colour whatever tiles a run of the program left in the checkout.
std::string exampleWithBlobIn(const std::string& blob, const std::string& dir)
{
    std::ifstream in(GRIDAL_EXAMPLES_DIR "/features.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    replaceIn(script, "\"build/features.blob\"", "\"" + blob + "\"");
    replaceIn(script, "\"build/world-tiles/", "\"" + dir + "/no-tiles/");
    return script;
}

TEST(FeaturesExample, DrawsLinesFillsExtrusionIconsAndLabels)
{
    testsupport::TempDir dir;
    const testsupport::ChildRun blob = testsupport::runCommand(std::string("'") + GRIDAL_FEATURE_BLOB_PATH +
                                                               "' --in '" GRIDAL_EXAMPLES_DIR
                                                               "/features/baltic.json' --out '" +
                                                               dir.file("features.blob") + "'");
    ASSERT_EQ(0, blob.status) << blob.output;
    const std::string path = dir.write("features.txt", exampleWithBlobIn(dir.file("features.blob"), dir.path()));
    const std::string shot = dir.file("features.png");
    const testsupport::ChildRun run =
        testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" + GRIDAL_RENDER_PATH +
                                "' --clock manual --size 512x256 --script '" + path + "' --screenshot '" + shot + "'");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(run.output.find("\"loadingComplete\":{\"id\":[5],\"name\":[\"baltic\"]}"), std::string::npos)
        << run.output;

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rows = testsupport::readPng(shot, width, height);
    ASSERT_EQ(512, width);
    ASSERT_EQ(256, height);
    using Rgb = std::vector<int>;
    auto rgb = [&](int x, int y) {
        Rgb p = testsupport::pixelOf(rows, width, x, y);
        p.resize(3);
        return p;
    };
    const Rgb clear{13, 64, 115};
    const struct {
        const char* what;
        int x, y;
        Rgb colour;
    } exact[] = {
        {"coast line", 151, 205, {255, 0, 0}},
        {"dashed route", 230, 95, {255, 255, 0}},
        {"reserve fill pattern", 258, 150, {0, 204, 0}},
        {"reserve outline", 238, 166, {0, 76, 0}},
        {"the reserve's hole shows the map", 272, 166, clear},
        {"no outline between hole and outer ring", 249, 187, clear},
        {"extruded block", 358, 149, {255, 0, 255}},
        {"Visby's harbour icon", 194, 158, {240, 140, 20}},
        {"Tallinn's harbour icon", 341, 80, {240, 140, 20}},
    };
    for (const auto& e : exact) {
        const Rgb p = rgb(e.x, e.y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[static_cast<size_t>(c)], e.colour[static_cast<size_t>(c)], 3) << e.what;
    }
    // Visby's label above its icon: its text colour (white), not dark.
    for (int c : rgb(184, 141))
        EXPECT_GT(c, 180) << "label";
}

} // namespace
