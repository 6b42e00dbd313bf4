// The translation gizmo drawn through the composite and read back: each arrow in its axis
// colour, the grabbed one in the selection colour, and the arrows following a drag.
#include "ManipulatorSupport.h"

#include <gtest/gtest.h>

namespace {

using manipulatortest::ManipulatorTest;
using manipulatortest::lookAt;
using manipulatortest::screenOf;

bool dominant(const std::array<uint8_t, 4>& p, int channel)
{
    for (int other = 0; other < 3; ++other) {
        if (other != channel && p[channel] < p[other] + 40)
            return false;
    }
    return true;
}

bool yellowish(const std::array<uint8_t, 4>& p)
{
    return std::abs(p[0] - p[1]) < 20 && p[0] > p[2] + 80;
}

bool dark(const std::array<uint8_t, 4>& p)
{
    return p[0] < 10 && p[1] < 10 && p[2] < 10;
}

TEST_F(ManipulatorTest, ArrowsAreDrawnInTheirColoursAndFollowTheGrabAndTheDrag)
{
    // Seen from -y: x to the right, z up, y away from the camera. The arrows are 200 pixels
    // long, so their shafts are about three pixels wide.
    lookAt(camera(), {0.0, -10.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "type": "translation", "size": 200})"));
    frame();
    const auto p = [](int x, int y) { return pixelAt(x, y); };
    EXPECT_TRUE(dominant(p(48, 32), 0)) << "x arrow: " << testing::PrintToString(p(48, 32));
    EXPECT_TRUE(dominant(p(32, 48), 2)) << "z arrow: " << testing::PrintToString(p(32, 48));
    EXPECT_TRUE(dark(p(40, 40))) << "between the arrows";
    EXPECT_TRUE(dark(p(20, 32))) << "no arrow to the left";
    EXPECT_TRUE(dark(p(48, 37))) << "beside the x shaft";

    EXPECT_FALSE(input(Orvex::TouchBegin, 48, 32));
    ASSERT_EQ(0, model("m").selectedAxis);
    frame();
    EXPECT_TRUE(yellowish(p(48, 32))) << "grabbed: " << testing::PrintToString(p(48, 32));
    EXPECT_TRUE(dominant(p(32, 48), 2));

    // Ten pixels to the right (a pan's delta runs against the finger).
    EXPECT_TRUE(input(Orvex::Pan, 0, 0, -10, 0));
    EXPECT_TRUE(input(Orvex::TouchEnd));
    frame();
    const double moved = screenOf(camera(), model("m").position).x;
    EXPECT_NEAR(42.0, moved, 0.5);
    EXPECT_TRUE(dominant(p(52, 32), 0)) << "released: " << testing::PrintToString(p(52, 32));
    EXPECT_TRUE(dominant(p(42, 48), 2)) << "the z arrow moved along";
    EXPECT_TRUE(dark(p(32, 48))) << "where the z arrow was";
}

} // namespace
