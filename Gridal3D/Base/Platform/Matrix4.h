// Double-precision 4x4 matrix in OpenGL column order: element (row r, column c) at index 4c + r.
#pragma once
#include "Platform/Vector3.h"

namespace Platform {

struct Matrix4 {
    double m[16] = {};

    double& operator[](int i) { return m[i]; }
    double operator[](int i) const { return m[i]; }
    double& at(int row, int column) { return m[4 * column + row]; }
    double at(int row, int column) const { return m[4 * column + row]; }

    static Matrix4 identity();

    // out = a * b. out may be a or b: the product is formed before it is stored.
    static void multiply(Matrix4& out, const Matrix4& a, const Matrix4& b);

    // out = m^-1; answers the determinant. A singular m answers 0 and leaves out untouched.
    static double invert(Matrix4& out, const Matrix4& m);

    static double determinant(const Matrix4& m);

    // World-to-eye matrix looking from eye at target with the given up direction.
    static void lookAt(Matrix4& out, const Vector3& eye, const Vector3& target, const Vector3& up);

    // (x, y, z, w) column vector product: out = m * v.
    static void transform(double out[4], const Matrix4& m, const double v[4]);
};

} // namespace Platform
