// Single-precision matrix product: vector and plain forms agree exactly.
#include "Foundation/Matrix4f.h"

#include <gtest/gtest.h>

using Foundation::Matrix4f;

TEST(Matrix4f, VectorProductMatchesPlainProductBitForBit)
{
    Matrix4f a, b;
    for (int i = 0; i < 16; ++i) {
        // Most of these values have no exact binary form, so a different order of additions or a
        // fused step in one of the two products could show up as a different last bit.
        a[i] = 0.1f * static_cast<float>(i) - 0.7f;
        b[i] = 1.0f / static_cast<float>(i + 3);
    }
    float fast[16], plain[16];
    Matrix4f::multiply(fast, a.m, b.m);
    Matrix4f::multiplyScalar(plain, a.m, b.m);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(plain[i], fast[i]) << i;

    // Column j of the product is a * (column j of b): check one element by hand.
    const float expected = a[1] * b[8] + a[5] * b[9] + a[9] * b[10] + a[13] * b[11];
    // Element 9 is row 1 of column 2 (2 * 4 + 1). The comparison allows a few units in the last
    // place, since this sum may round differently from the library's.
    EXPECT_FLOAT_EQ(expected, fast[9]);
}

TEST(Matrix4f, OutputMayAliasEitherInput)
{
    Matrix4f a, b;
    for (int i = 0; i < 16; ++i) {
        // Small whole numbers and halves keep products and sums exact, so rounding cannot blur the
        // comparison.
        a[i] = static_cast<float>(i % 5) - 2.0f;
        b[i] = static_cast<float>((i * 7) % 11) * 0.5f;
    }
    Matrix4f expected;
    Matrix4f::multiply(expected, a, b);
    Matrix4f intoA = a;
    Matrix4f::multiply(intoA, intoA, b);
    Matrix4f intoB = b;
    Matrix4f::multiply(intoB, a, intoB);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(expected[i], intoA[i]) << i;
        EXPECT_EQ(expected[i], intoB[i]) << i;
    }
    Matrix4f id = Matrix4f::identity();
    // Here the identity is both right operand and output, and must end up as a copy of a.
    Matrix4f::multiply(id, a, id);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a[i], id[i]);
}
