// Drag windows, releases, glides and eased coasts of the inertia records.
#include "Input/DecayInertia.h"
#include "Input/Inertia.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Pan = Input::DecayInertia<Foundation::Vector2<double>>;

// Two movements of 30 pixels in one window opened at 1000 ms, released `after` ms later.
Pan releasedPan(int64_t after)
{
    Pan pan;
    pan.deceleration = 2500.0;
    pan.step({20.0, 0.0}, 1000);
    // Falls inside the window opened by the first step, so the window's start stays at 1000 and
    // the release divides by the whole of `after`.
    pan.step({10.0, 0.0}, 1000 + after / 2);
    pan.release(1000 + after);
    return pan;
}

} // namespace

// Both limits count as quick: 10 ms gives 30 / 0.01 = 3000 pixels a second and 200 ms gives 150,
// while 5 and 201 ms leave zero. The gathered movement is cleared either way.
TEST(DecayInertia, OnlyAQuickReleaseLeavesAVelocity)
{
    struct Case {
        int64_t after;
        bool coasts;
    } const cases[] = {{5, false}, {10, true}, {150, true}, {199, true}, {200, true}, {201, false}, {300, false}};
    for (const Case& c : cases) {
        const Pan pan = releasedPan(c.after);
        EXPECT_EQ(pan.coasting, c.coasts) << c.after << " ms";
        EXPECT_DOUBLE_EQ(pan.velocity.x, c.coasts ? 30.0 / (c.after / 1000.0) : 0.0) << c.after << " ms";
        EXPECT_FALSE(pan.dragging);
        EXPECT_EQ(pan.accumulated.x, 0.0);
    }
}

TEST(DecayInertia, ReleaseCapsTheSpeedAndANewWindowRecordsTheInterval)
{
    Input::DecayInertia<double> turn;
    turn.maximumSpeed = 2.5;
    turn.step(0.5, 1000);
    EXPECT_EQ(turn.lastTime, 1000);
    turn.release(1100);
    EXPECT_DOUBLE_EQ(turn.velocity, 2.5) << "5 rad/s capped";
    turn.step(-0.1, 1300);
    // Measured from the start of the previous window, 1300 - 1000, and not from its release at
    // 1100.
    EXPECT_EQ(turn.previousInterval, 300);
    turn.release(1350);
    // -0.1 in 50 ms is -2 per second, within the cap of 2.5, and the sign is kept.
    EXPECT_DOUBLE_EQ(turn.velocity, -2.0);
}

TEST(DecayInertia, AGlideOfAThousandPixelsASecondStopsAfterFourTenthsWithoutTurningBack)
{
    Pan pan;
    pan.deceleration = 2500.0;
    pan.velocity = {600.0, 800.0};
    int steps = 0;
    // The speed is hypot(600, 800) = 1000 and each step takes 2500 * 0.01 = 25 off it, so about 40
    // steps reach zero. The bound of 1000 ends the loop should the speed not get there.
    while (std::hypot(pan.velocity.x, pan.velocity.y) > 0.0 && steps < 1000) {
        pan.decay(0.01);
        EXPECT_GE(pan.velocity.x, 0.0);
        EXPECT_GE(pan.velocity.y, 0.0);
        ++steps;
    }
    EXPECT_NEAR(steps, 40, 1) << "1000 px/s at 2500 px/s^2";
}

TEST(Inertia, ReleaseAimsAtTheNearestStopAheadOfTheMotion)
{
    struct Case {
        const char* name;
        double start;
        double delta; // per step, two steps 50 ms apart, released 50 ms after the second
        int mode;
        double target;
    } const cases[] = {
        {"zooming out: nearest to the projected 50", 10.0, +2.0, 0, 64.0},
        {"zooming in, mode 1 softens -40 to -sqrt(40)", 10.0, -2.0, 1, 4.0},
        {"a projection past zero counts as zero", 10.0, -20.0, 0, 1.0},
        {"no stop ahead: zero", 0.5, -0.1, 0, 0.0},
    };
    for (const Case& c : cases) {
        Input::Inertia axis;
        axis.stops = {1.0, 4.0, 8.0, 16.0, 64.0};
        axis.value = c.start;
        axis.step(c.delta, 1000);
        // Set by hand between the steps; its sign tells the next step whether the direction has
        // turned.
        axis.lastDelta = c.delta;
        axis.step(c.delta, 1050);
        axis.release(c.mode, 1100);
        EXPECT_EQ(axis.target, c.target) << c.name;
        EXPECT_EQ(axis.start, c.start) << c.name;
        EXPECT_TRUE(axis.coasting) << c.name;
    }
}

TEST(Inertia, AReleaseWithinTenMillisecondsUsesTheLastStep)
{
    Input::Inertia axis;
    axis.value = 10.0;
    axis.step(3.0, 1000);
    axis.lastDelta = 3.0;
    axis.release(0, 1005);
    // Dividing by the 5 ms would give 600; the last step's 3 is taken as it is.
    EXPECT_EQ(axis.velocity, 3.0);
}

// Steps in one direction add up and keep the window's start at 1000. The opposite sign drops the
// 2.0 gathered so far and opens a new window at 1200.
TEST(Inertia, ATurnOfDirectionRestartsTheWindow)
{
    Input::Inertia axis;
    axis.step(1.0, 1000);
    axis.lastDelta = 1.0;
    axis.step(1.0, 1100);
    EXPECT_EQ(axis.accumulated, 2.0);
    EXPECT_EQ(axis.lastTime, 1000);
    axis.step(-0.5, 1200);
    EXPECT_EQ(axis.accumulated, -0.5);
    EXPECT_EQ(axis.lastTime, 1200);
}

TEST(Inertia, ACoastEasesOutAndLandsOnTheTargetAfterOneSecond)
{
    Input::Inertia axis;
    axis.start = 10.0;
    axis.target = 2.0;
    axis.value = 10.0;
    axis.coasting = true;
    axis.coast(0.5);
    EXPECT_DOUBLE_EQ(axis.value, 10.0 - 8.0 * 0.875) << "(0.5 - 1)^3 + 1";
    // The progress adds up over the calls: 0.9 here is still under way, and the next 0.1 completes
    // it with the exact target.
    axis.coast(0.4);
    EXPECT_TRUE(axis.coasting);
    axis.coast(0.1);
    EXPECT_FALSE(axis.coasting);
    EXPECT_EQ(axis.value, 2.0);
}
