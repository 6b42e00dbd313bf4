// Paged scene-graph tiles as a host meets them: examples/paged-tiles.txt run by gridal-render over
// the tile set gridal-samples writes. Far away the root tile is drawn; closer, the map layer
// replaces it by the two children its file names, and closer still by theirs.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PagedTilesExample, RefinesIntoTheChildrenTheFilesName)
{
    // The example names its files relative to the folder it runs in.
    testsupport::TempDir dir;
    const testsupport::ChildRun samples =
        testsupport::runCommand("\"" GRIDAL_SAMPLES_PATH "\" --out '" + dir.file("build/samples") + "'");
    ASSERT_EQ(0, samples.status) << samples.output;
    const std::string script =
        dir.write("paged-tiles.txt", testsupport::TempDir::read(GRIDAL_EXAMPLES_DIR "/paged-tiles.txt") +
                                         "screenshot build/paged-nearest.png\n");
    const testsupport::ChildRun run = testsupport::runCommand("cd '" + dir.path() + "' && \"" GRIDAL_RENDER_PATH
                                                              "\" --clock manual --size 512x512 --script '" +
                                                              script + "'");
    ASSERT_EQ(0, run.status) << run.output;

    // Left and right of the middle: the western and eastern halves of the set.
    const struct {
        const char* shot;
        uint8_t west[3];
        uint8_t east[3];
    } shots[] = {
        {"build/paged-far.png", {220, 40, 40}, {220, 40, 40}},
        {"build/paged-near.png", {40, 200, 40}, {40, 40, 220}},
        {"build/paged-nearest.png", {230, 220, 30}, {220, 40, 220}},
    };
    for (const auto& shot : shots) {
        int width = 0;
        int height = 0;
        const std::vector<uint8_t> rows = testsupport::readPng(dir.file(shot.shot), width, height);
        ASSERT_EQ(512, width) << shot.shot << "\n" << run.output;
        for (int y : {100, 256, 400}) {
            EXPECT_TRUE(testsupport::shows(rows, width, 200, y, shot.west)) << shot.shot;
            EXPECT_TRUE(testsupport::shows(rows, width, 312, y, shot.east)) << shot.shot;
        }
    }
    // Far away the set is 500 pixels wide: outside it nothing is drawn.
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> far = testsupport::readPng(dir.file("build/paged-far.png"), width, height);
    const uint8_t red[3] = {220, 40, 40};
    EXPECT_FALSE(testsupport::nearColour(far, width, 2, 256, red));
    EXPECT_FALSE(testsupport::nearColour(far, width, 509, 256, red));
}

} // namespace
