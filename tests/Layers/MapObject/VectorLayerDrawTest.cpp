// The vector layer drawn through a composite and the real OpenGL ES 2.0 renderer, read back
// pixel by pixel: one world unit is one pixel, x to the right and y up.
#include "VectorLayerSupport.h"

#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "support/RendererFixture.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

class VectorLayerDraw : public testsupport::RendererFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RendererFixture::SetUp());
        harness = std::make_unique<vectortest::Harness>();
        harness->composite.setClearColour(0.0f, 0.0f, 0.0f, 1.0f);
        vectortest::orthoCamera(harness->composite.getCamera(), 0.0, 0.0, kWidth);
    }
    void TearDown() override
    {
        harness.reset();
        releaseRenderer();
    }
    // One frame of the composite (its update and render).
    void frame()
    {
        harness->composite.update();
        harness->composite.render();
    }
    static bool isColour(const std::array<uint8_t, 4>& p, int r, int g, int b)
    {
        return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
    }

    std::unique_ptr<vectortest::Harness> harness;
};

TEST_F(VectorLayerDraw, ARouteExtendedAfterTheFirstFrameIsDrawnAtOnce)
{
    ASSERT_TRUE(harness->run("addObject", R"({"id": 201, "type": "lines", "inner-size": 6, "outer-size": 0,
        "inner-color": {"r": 1, "g": 0, "b": 0, "a": 1}})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(32, 20), 0, 0, 0));

    // A horizontal leg 12 units below the centre, from x -20 to 20.
    ASSERT_TRUE(harness->run("addPoints", R"({"id": 201, "points": [{"x": -20, "y": -12}, {"x": 20, "y": -12}]})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(32, 20), 255, 0, 0)) << "on the line";
    EXPECT_TRUE(isColour(pixelAt(20, 20), 255, 0, 0)) << "on the line";
    EXPECT_TRUE(isColour(pixelAt(32, 44), 0, 0, 0)) << "the mirror image stays empty";
    EXPECT_TRUE(isColour(pixelAt(32, 28), 0, 0, 0)) << "beyond the line's half width";
    EXPECT_TRUE(isColour(pixelAt(60, 20), 0, 0, 0)) << "past the line's end";

    // Extended upwards: the new leg appears in the next frame.
    ASSERT_TRUE(harness->run("addPoints", R"({"id": 201, "points": [{"x": 20, "y": 20}]})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(52, 40), 255, 0, 0));
}

TEST_F(VectorLayerDraw, PolygonsFillTheirOutlineAndHiddenGroupsAreNotDrawn)
{
    // A right triangle in the upper right quarter: the corner at (4, 4), legs along +x and +y.
    ASSERT_TRUE(harness->run("addObject", R"({"id": 7, "type": "poly", "group": "area",
        "inner-color": {"r": 0, "g": 1, "b": 0, "a": 1},
        "points": [{"x": 4, "y": 4}, {"x": 28, "y": 4}, {"x": 4, "y": 28}]})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(32 + 8, 32 + 8), 0, 255, 0)) << "inside, near the right angle";
    EXPECT_TRUE(isColour(pixelAt(32 + 24, 32 + 24), 0, 0, 0)) << "beyond the hypotenuse";
    EXPECT_TRUE(isColour(pixelAt(32 - 8, 32 - 8), 0, 0, 0)) << "the opposite quarter";

    ASSERT_TRUE(harness->run("setGroupParameters", R"({"name": "area", "visible": false})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(32 + 8, 32 + 8), 0, 0, 0));
}

} // namespace
