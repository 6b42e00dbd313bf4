// The parametric model example as a host runs it: a leaf of real elements (a planar face with a
// round hole, a sphere, a capped cylinder, a capped cone, a NURBS patch, a revolved vase, a loft,
// a pipe wall with a window and a torus band) streamed by the "Parametrics" layer, tessellated
// and drawn lit; each element is found in the screenshot by its colour, the hole shows the
// background through the face and the window the pipe's far wall.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Whether channel a stands out over channel b: twice as bright and more (shading darkens the
// sides turned from the lights).
bool over(const std::vector<int>& p, int a, int b)
{
    return p[a] >= 2 * p[b] + 10;
}

// The channel (0 red, 1 green, 2 blue) that stands out over both others, else -1.
int dominant(const std::vector<int>& p)
{
    for (int c = 0; c < 3; ++c) {
        if (over(p, c, (c + 1) % 3) && over(p, c, (c + 2) % 3))
            return c;
    }
    return -1;
}

std::string describe(const std::vector<int>& p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

TEST(ParametricModelExample, DrawsOneLitElementOfEachKind)
{
    testsupport::TempDir dir;
    const std::string path = dir.write(
        "parametric-model.txt", testsupport::exampleWithShotsIn(GRIDAL_EXAMPLES_DIR "/parametric-model.txt", dir.file("")));
    const testsupport::ChildRun run = testsupport::runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" +
                                                              GRIDAL_RENDER_PATH + "' --clock manual --script '" +
                                                              path + "'");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(testsupport::linesAfter(run.output, "answer false ").empty()) << run.output;

    int width = 0, height = 0;
    const std::vector<uint8_t> shot = testsupport::readPng(dir.file("parametric-model.png"), width, height);
    ASSERT_EQ(512, width);
    auto at = [&](int x, int y) { return testsupport::pixelOf(shot, width, x, y); };

    EXPECT_EQ(0, dominant(at(195, 315))) << "the red sphere: " << describe(at(195, 315));
    EXPECT_EQ(1, dominant(at(318, 320))) << "the green cylinder: " << describe(at(318, 320));
    EXPECT_EQ(2, dominant(at(192, 225))) << "the blue cone: " << describe(at(192, 225));
    const std::vector<int> patch = at(320, 205);
    EXPECT_TRUE(over(patch, 0, 2) && over(patch, 1, 2)) << "the yellow patch: " << describe(patch);

    // The grey face is lit above the background; its hole shows the background itself.
    const uint8_t background[3] = {26, 26, 38};
    const std::vector<int> face = at(300, 145);
    EXPECT_LE(std::abs(face[0] - face[2]), 8) << "grey: " << describe(face);
    EXPECT_GT(face[0], background[0] + 6) << describe(face);
    EXPECT_TRUE(testsupport::shows(shot, width, 256, 236, background)) << "the hole in the face";
    EXPECT_TRUE(testsupport::shows(shot, width, 40, 40, background));

    const std::vector<int> vase = at(103, 315);
    EXPECT_TRUE(over(vase, 0, 2) && vase[0] > vase[1] + 20) << "the orange vase: " << describe(vase);
    const std::vector<int> loft = at(100, 215);
    EXPECT_TRUE(over(loft, 0, 1) && over(loft, 2, 1)) << "the magenta loft: " << describe(loft);
    const std::vector<int> pipe = at(407, 330);
    EXPECT_TRUE(over(pipe, 1, 0) && over(pipe, 2, 0)) << "the cyan pipe: " << describe(pipe);
    // Through the window the far wall shows, turned from the lights.
    const std::vector<int> window = at(407, 295);
    EXPECT_TRUE(over(window, 1, 0) && 2 * window[1] < pipe[1]) << "the window: " << describe(window);
    const std::vector<int> band = at(400, 205);
    EXPECT_LE(std::abs(band[0] - band[2]), 8) << "the grey torus band: " << describe(band);
    EXPECT_GT(band[0], background[0] + 20) << describe(band);
}

} // namespace
