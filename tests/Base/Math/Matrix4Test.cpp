// Double matrix: product, inverse, determinant, look-at.
#include "Platform/Matrix4.h"

#include <gtest/gtest.h>

using Platform::Matrix4;
using Platform::Vector3;

namespace {

Matrix4 sample()
{
    // Rotation, scale and translation mixed: invertible, no symmetry to hide index errors.
    Matrix4 m;
    // Stored by columns: elements 12 to 14 are the translation (7, -2, 5). The bottom row is (0.5,
    // 0, 1, 1) rather than (0, 0, 0, 1), so code that assumes an affine matrix gives wrong results
    // here.
    const double v[16] = {2, 1, 0, 0.5, -1, 3, 2, 0, 0.25, 0, 4, 1, 7, -2, 5, 1};
    for (int i = 0; i < 16; ++i)
        m[i] = v[i];
    return m;
}

// A tolerance of 0 demands equal values, which suits results that come from the same arithmetic or
// from none.
void expectNear(const Matrix4& expected, const Matrix4& actual, double tolerance = 1e-12)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], actual[i], tolerance) << "element " << i;
}

} // namespace

TEST(Matrix4, ProductIsColumnOrderAndAliasSafe)
{
    Matrix4 translate = Matrix4::identity();
    translate[12] = 5;
    Matrix4 scale = Matrix4::identity();
    scale[0] = 2;
    // T * S applied to (1, 0, 0, 1) scales first: (2 + 5, 0, 0).
    Matrix4 ts;
    // The reverse order would translate first and give 2 * (1 + 5) = 12, so the 7 expected below
    // tells the two orders apart.
    Matrix4::multiply(ts, translate, scale);
    const double p[4] = {1, 0, 0, 1};
    double q[4];
    Matrix4::transform(q, ts, p);
    EXPECT_DOUBLE_EQ(7, q[0]);

    const Matrix4 a = sample();
    Matrix4 b = Matrix4::identity();
    b[13] = 3;
    b[1] = 0.5;
    Matrix4 expected;
    Matrix4::multiply(expected, a, b);
    Matrix4 outIsA = a;
    // The output is also the left operand. A product that stored elements while still reading its
    // inputs would differ from the one written to a separate matrix.
    Matrix4::multiply(outIsA, outIsA, b);
    expectNear(expected, outIsA, 0);
    Matrix4 outIsB = b;
    Matrix4::multiply(outIsB, a, outIsB);
    expectNear(expected, outIsB, 0);
}

TEST(Matrix4, InverseTimesMatrixIsIdentityAndAnswersDeterminant)
{
    const Matrix4 m = sample();
    Matrix4 inverse;
    // The return value is the determinant, so a caller learns from one call whether the inverse
    // exists.
    const double d = Matrix4::invert(inverse, m);
    EXPECT_NEAR(Matrix4::determinant(m), d, 1e-12);
    EXPECT_NE(0.0, d);
    Matrix4 product;
    Matrix4::multiply(product, m, inverse);
    expectNear(Matrix4::identity(), product, 1e-12);

    Matrix4 diagonal = Matrix4::identity();
    diagonal[0] = 2;
    diagonal[5] = 3;
    diagonal[10] = 4;
    EXPECT_DOUBLE_EQ(24, Matrix4::determinant(diagonal));
}

TEST(Matrix4, SingularInverseAnswersZeroAndLeavesOutputAlone)
{
    Matrix4 m = sample();
    for (int c = 0; c < 4; ++c)
        m.at(2, c) = 0; // a zero row
    Matrix4 out;
    // Distinct values from 42 to 57 make even a partial write or a swap of elements visible.
    for (int i = 0; i < 16; ++i)
        out[i] = 42 + i;
    const Matrix4 before = out;
    EXPECT_EQ(0.0, Matrix4::invert(out, m));
    expectNear(before, out, 0);
}

TEST(Matrix4, LookAtDownNegativeZ)
{
    Matrix4 view;
    Matrix4::lookAt(view, Vector3{0, 0, 1}, Vector3{0, 0, 0}, Vector3{0, 1, 0});
    Matrix4 expected = Matrix4::identity();
    // The eye sits at z = 1 and already looks down -z, so the view is a pure shift by -1.
    expected[14] = -1;
    expectNear(expected, view, 0);

    // A general view maps the eye to the origin and the target onto -z.
    const Vector3 eye{3, -4, 2}, target{1, 1, 0};
    // The target is (2, -5, 2) away from the eye up to sign, so it must land at z = -sqrt(33),
    // about -5.745.
    Matrix4::lookAt(view, eye, target, Vector3{0, 0, 1});
    double e[4];
    const double eyePoint[4] = {eye.x, eye.y, eye.z, 1};
    Matrix4::transform(e, view, eyePoint);
    EXPECT_NEAR(0, e[0], 1e-12);
    EXPECT_NEAR(0, e[1], 1e-12);
    EXPECT_NEAR(0, e[2], 1e-12);
    const double targetPoint[4] = {target.x, target.y, target.z, 1};
    Matrix4::transform(e, view, targetPoint);
    EXPECT_NEAR(0, e[0], 1e-12);
    EXPECT_NEAR(0, e[1], 1e-12);
    EXPECT_NEAR(-Foundation::length(eye - target), e[2], 1e-12);
}
