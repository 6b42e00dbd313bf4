// Product, inverse, determinant and look-at of the double 4x4 matrix.
#include "Platform/Matrix4.h"

namespace Platform {

// Builds, multiplies, inverts and applies double matrices to column vectors, so in a product a * b
// the right-hand factor acts first. The inverse and the determinant are expanded from one shared
// set of 2x2 minors, and lookAt joins a rotation and a translation through multiply. Results of
// multiply, invert and transform are formed in locals before they are stored, which lets an output
// overlap an input.
Matrix4 Matrix4::identity()
{
    Matrix4 r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
    return r;
}

void Matrix4::multiply(Matrix4& out, const Matrix4& a, const Matrix4& b)
{
    // Into a temporary first so that callers may write `multiply(m, m, other)`.
    double r[16];
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            r[4 * c + row] = a.m[row] * b.m[4 * c] + a.m[4 + row] * b.m[4 * c + 1]
                + a.m[8 + row] * b.m[4 * c + 2] + a.m[12 + row] * b.m[4 * c + 3];
        }
    }
    for (int i = 0; i < 16; ++i)
        out.m[i] = r[i];
}

namespace {

// The 2x2 minors of rows 0-1 (s) and rows 2-3 (c) from which both the determinant
// and the adjugate are expanded.
struct Minors {
    // In both sets the indices 0 to 5 stand for the column pairs 01, 02, 03, 12, 13, 23, so an s
    // and a c whose indices add up to 5 use complementary columns.
    double s0, s1, s2, s3, s4, s5;
    double c0, c1, c2, c3, c4, c5;
};

Minors minorsOf(const Matrix4& a)
{
    Minors k;
    k.s0 = a.at(0, 0) * a.at(1, 1) - a.at(0, 1) * a.at(1, 0);
    k.s1 = a.at(0, 0) * a.at(1, 2) - a.at(0, 2) * a.at(1, 0);
    k.s2 = a.at(0, 0) * a.at(1, 3) - a.at(0, 3) * a.at(1, 0);
    k.s3 = a.at(0, 1) * a.at(1, 2) - a.at(0, 2) * a.at(1, 1);
    k.s4 = a.at(0, 1) * a.at(1, 3) - a.at(0, 3) * a.at(1, 1);
    k.s5 = a.at(0, 2) * a.at(1, 3) - a.at(0, 3) * a.at(1, 2);
    k.c5 = a.at(2, 2) * a.at(3, 3) - a.at(2, 3) * a.at(3, 2);
    k.c4 = a.at(2, 1) * a.at(3, 3) - a.at(2, 3) * a.at(3, 1);
    k.c3 = a.at(2, 1) * a.at(3, 2) - a.at(2, 2) * a.at(3, 1);
    k.c2 = a.at(2, 0) * a.at(3, 3) - a.at(2, 3) * a.at(3, 0);
    k.c1 = a.at(2, 0) * a.at(3, 2) - a.at(2, 2) * a.at(3, 0);
    k.c0 = a.at(2, 0) * a.at(3, 1) - a.at(2, 1) * a.at(3, 0);
    return k;
}

double determinantOf(const Minors& k)
{
    // Laplace expansion along the top two rows: each s meets the c of the two other columns. For
    // diag(2, 4, 5, 1) only s0 = 8 and c5 = 5 are nonzero, which gives 40.
    return k.s0 * k.c5 - k.s1 * k.c4 + k.s2 * k.c3 + k.s3 * k.c2 - k.s4 * k.c1 + k.s5 * k.c0;
}

} // namespace

double Matrix4::determinant(const Matrix4& m)
{
    return determinantOf(minorsOf(m));
}

double Matrix4::invert(Matrix4& out, const Matrix4& a)
{
    const Minors k = minorsOf(a);
    const double d = determinantOf(k);
    // Only an exact zero counts as singular; a nearly singular matrix is still divided by its tiny
    // determinant and can give very large elements.
    if (d == 0.0)
        return d;
    const double f = 1.0 / d;
    Matrix4 r;
    // Adjugate divided by the determinant, built from the unmodified input. For diag(2, 4, 5, 1)
    // this element is 4 * 5 / 40 = 0.5.
    r.at(0, 0) = (a.at(1, 1) * k.c5 - a.at(1, 2) * k.c4 + a.at(1, 3) * k.c3) * f;
    r.at(0, 1) = (-a.at(0, 1) * k.c5 + a.at(0, 2) * k.c4 - a.at(0, 3) * k.c3) * f;
    r.at(0, 2) = (a.at(3, 1) * k.s5 - a.at(3, 2) * k.s4 + a.at(3, 3) * k.s3) * f;
    r.at(0, 3) = (-a.at(2, 1) * k.s5 + a.at(2, 2) * k.s4 - a.at(2, 3) * k.s3) * f;
    r.at(1, 0) = (-a.at(1, 0) * k.c5 + a.at(1, 2) * k.c2 - a.at(1, 3) * k.c1) * f;
    r.at(1, 1) = (a.at(0, 0) * k.c5 - a.at(0, 2) * k.c2 + a.at(0, 3) * k.c1) * f;
    r.at(1, 2) = (-a.at(3, 0) * k.s5 + a.at(3, 2) * k.s2 - a.at(3, 3) * k.s1) * f;
    r.at(1, 3) = (a.at(2, 0) * k.s5 - a.at(2, 2) * k.s2 + a.at(2, 3) * k.s1) * f;
    r.at(2, 0) = (a.at(1, 0) * k.c4 - a.at(1, 1) * k.c2 + a.at(1, 3) * k.c0) * f;
    r.at(2, 1) = (-a.at(0, 0) * k.c4 + a.at(0, 1) * k.c2 - a.at(0, 3) * k.c0) * f;
    r.at(2, 2) = (a.at(3, 0) * k.s4 - a.at(3, 1) * k.s2 + a.at(3, 3) * k.s0) * f;
    r.at(2, 3) = (-a.at(2, 0) * k.s4 + a.at(2, 1) * k.s2 - a.at(2, 3) * k.s0) * f;
    r.at(3, 0) = (-a.at(1, 0) * k.c3 + a.at(1, 1) * k.c1 - a.at(1, 2) * k.c0) * f;
    r.at(3, 1) = (a.at(0, 0) * k.c3 - a.at(0, 1) * k.c1 + a.at(0, 2) * k.c0) * f;
    r.at(3, 2) = (-a.at(3, 0) * k.s3 + a.at(3, 1) * k.s1 - a.at(3, 2) * k.s0) * f;
    r.at(3, 3) = (a.at(2, 0) * k.s3 - a.at(2, 1) * k.s1 + a.at(2, 2) * k.s0) * f;
    out = r;
    return d;
}

void Matrix4::lookAt(Matrix4& out, const Vector3& eye, const Vector3& target, const Vector3& up)
{
    // The eye looks along its negative z axis, so the third axis points from the target back to
    // the eye. Eye and target must differ and up must not be parallel to that line, or a cross
    // product or difference of zero length has no direction to normalize.
    const Vector3 back = Foundation::normalize(eye - target);
    const Vector3 rawSide = Foundation::cross(up, back);
    const Vector3 trueUp = Foundation::normalize(Foundation::cross(back, rawSide));
    const Vector3 side = Foundation::normalize(rawSide);

    Matrix4 r = identity();
    const Vector3 rows[3] = {side, trueUp, back};
    for (int row = 0; row < 3; ++row) {
        r.at(row, 0) = rows[row].x;
        r.at(row, 1) = rows[row].y;
        r.at(row, 2) = rows[row].z;
    }
    // The translation acts first and brings the eye to the origin. With eye (0, 0, 1), target (0,
    // 0, 0) and up (0, 1, 0) the rotation is the identity and the world origin lands at z = -1.
    Matrix4 t = identity();
    t.m[12] = -eye.x;
    t.m[13] = -eye.y;
    t.m[14] = -eye.z;
    multiply(out, r, t);
}

void Matrix4::transform(double out[4], const Matrix4& m, const double v[4])
{
    double r[4];
    for (int row = 0; row < 4; ++row)
        r[row] = m.m[row] * v[0] + m.m[4 + row] * v[1] + m.m[8 + row] * v[2] + m.m[12 + row] * v[3];
    for (int i = 0; i < 4; ++i)
        out[i] = r[i];
}

} // namespace Platform
