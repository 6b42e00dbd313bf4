// Interpolator formulas and the B-spline path.
#include "Animation/JumpInterpolator.h"
#include "Animation/LinearInterpolator.h"
#include "Animation/SinInterpolator.h"
#include "Animation/SplineInterpolator.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Animation;

// Each interpolator writes its result through the pointer it was given, so one apply on a
// temporary is enough to read the value back. The jump is the sine-eased value plus height times
// sin(pi * s), where s is the eased progress and not t. At t = 1/3, s is 0.5, which gives 4 + 1 =
// 5.
TEST(Interpolator, FormulasAtKeyProgresses)
{
    struct Case { double t, linear, sine, jump; };
    // from 2, to 6, jump height 1
    const double s25 = std::sin(0.25 * M_PI / 2.0);
    const Case cases[] = {
        {0.0, 2.0, 2.0, 2.0},
        {1.0, 6.0, 6.0, 6.0},
        {0.25, 3.0, 2.0 + 4.0 * s25, 2.0 + 4.0 * s25 + std::sin(M_PI * s25)},
        {1.0 / 3.0, 2.0 + 4.0 / 3.0, 4.0, 4.0 + 1.0}, // sin(pi/6) = 0.5: the top of the arc
    };
    for (const Case& c : cases) {
        double lin = 0, sine = 0, jump = 0;
        LinearInterpolator<double>(0, 2.0, 6.0, &lin).apply(c.t);
        SinInterpolator<double>(0, 2.0, 6.0, &sine).apply(c.t);
        JumpInterpolator<double>(0, 2.0, 6.0, 1.0, &jump).apply(c.t);
        EXPECT_NEAR(c.linear, lin, 1e-12) << c.t;
        EXPECT_NEAR(c.sine, sine, 1e-12) << c.t;
        // The tolerance is needed at t = 1, where sin(M_PI) is a tiny nonzero number in floating
        // point.
        EXPECT_NEAR(c.jump, jump, 1e-12) << c.t;
    }
}

TEST(Interpolator, FloatTermsStayInSinglePrecision)
{
    float value = 0.0f;
    LinearInterpolator<float> interpolator(0, 0.1f, 0.7f, &value);
    interpolator.apply(0.3);
    // Both products are narrowed to float before the addition. Adding in double and rounding once
    // could differ in the last bit, which the exact comparison would catch.
    const float expected = static_cast<float>(0.7 * static_cast<double>(0.1f)) +
                           static_cast<float>(0.3 * static_cast<double>(0.7f));
    EXPECT_EQ(expected, value);
    EXPECT_TRUE(interpolator.writesTo(&value));
    // Identity goes by address: expected holds an equal value but is not the target.
    EXPECT_FALSE(interpolator.writesTo(&expected));
}

TEST(SplineInterpolator, ConstructorPlacesFirstPointAndTinyProgressWritesNothing)
{
    double value = -1.0;
    SplineInterpolator<double> spline(0, {4.0, 8.0, 9.0}, &value, 4, false);
    EXPECT_DOUBLE_EQ(4.0, value);
    // The constructor has already written 4, so a sentinel is put back to reveal any write by
    // apply.
    value = -1.0;
    spline.apply(1e-8);
    EXPECT_DOUBLE_EQ(-1.0, value);
    EXPECT_TRUE(spline.prepared);
}

TEST(SplineInterpolator, KnotVectorOfFivePointsOrderFour)
{
    double value = 0.0;
    SplineInterpolator<double> spline(0, {0.0, 1.0, 3.0, 6.0, 10.0}, &value, 4, false);
    spline.apply(0.5);
    // Five points plus order 4 make nine knots: four at 0, four at the total length 1 + 2 + 3 + 4
    // = 10, and one between them.
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0, 1, 10, 10, 10, 10}), spline.knots);
    EXPECT_DOUBLE_EQ(10.0, spline.totalLength);
    spline.apply(1.0);
    EXPECT_DOUBLE_EQ(10.0, value); // ends on the last control point
}

TEST(SplineInterpolator, TwoPointsAtOrderFourTravelAStraightLine)
{
    double value = 0.0;
    SplineInterpolator<double> spline(0, {2.0, 6.0}, &value, 4, false);
    for (double t : {0.25, 0.5, 0.75}) {
        spline.apply(t);
        EXPECT_NEAR(2.0 + 4.0 * t, value, 1e-12) << t;
    }
    // Two points cannot carry order 4, so the order has dropped to 2, which gives the straight
    // line.
    EXPECT_EQ(2, spline.order);

    double eased = 0.0;
    SplineInterpolator<double> easedSpline(0, {2.0, 6.0}, &eased, 4, true);
    easedSpline.apply(0.25); // h = 0.5 -> u = 0.0625
    EXPECT_NEAR(2.0 + 4.0 * 0.0625, eased, 1e-12);
    easedSpline.apply(0.75); // h = 1.5 -> u = 0.9375
    // The easing is symmetric: 2.25 and 5.75 each lie 0.25 from their end.
    EXPECT_NEAR(2.0 + 4.0 * 0.9375, eased, 1e-12);
}

TEST(SplineInterpolator, IdenticalPointsWriteTheLastPoint)
{
    double value = 0.0;
    SplineInterpolator<double> spline(0, {5.0, 5.0, 5.0}, &value, 4, false);
    // Clears the 5 written at construction, so the final check proves that apply wrote it, even
    // with a path of zero length.
    value = 0.0;
    spline.apply(1.1920928955078125e-7);
    EXPECT_DOUBLE_EQ(0.0, spline.totalLength);
    EXPECT_DOUBLE_EQ(5.0, value);
}

TEST(Interpolator, VectorsBlendComponentByComponent)
{
    Foundation::Vector3d v3{};
    LinearInterpolator<Foundation::Vector3d>(0, {0, 10, 20}, {10, 20, 40}, &v3).apply(0.5);
    EXPECT_DOUBLE_EQ(5.0, v3.x);
    EXPECT_DOUBLE_EQ(15.0, v3.y);
    EXPECT_DOUBLE_EQ(30.0, v3.z);

    Foundation::Vector4f colour{};
    SinInterpolator<Foundation::Vector4f>(0, {0, 0, 0, 1}, {1, 1, 1, 0}, &colour).apply(1.0);
    EXPECT_FLOAT_EQ(1.0f, colour.x);
    EXPECT_FLOAT_EQ(0.0f, colour.w);

    // A 3-4-5 path: the arc length parameter puts the halfway point at 2.5 along it.
    Foundation::Vector2d p{};
    SplineInterpolator<Foundation::Vector2d> spline(0, {{0, 0}, {3, 4}}, &p, 4, false);
    spline.apply(0.5);
    // Length is Euclidean, sqrt(9 + 16), not summed per axis.
    EXPECT_DOUBLE_EQ(5.0, spline.totalLength);
    EXPECT_NEAR(1.5, p.x, 1e-12);
    EXPECT_NEAR(2.0, p.y, 1e-12);
}
