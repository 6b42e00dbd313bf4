// Single-precision 4x4 matrix in the OpenGL layout (row i, column j at index 4j + i),
// the form the renderer hands to shaders.
#pragma once

namespace Foundation {

struct Matrix4f {
    float m[16] = {};

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }

    static Matrix4f identity();

    // out = a * b over 16 floats each, with the processor's vector unit where there is one.
    // out may alias a or b: a's columns are read before anything is written.
    static void multiply(float* out, const float* a, const float* b);
    static void multiply(Matrix4f& out, const Matrix4f& a, const Matrix4f& b) { multiply(out.m, a.m, b.m); }

    // The plain form of the same product, in the same order of operations, so both give
    // bit-identical results; multiply uses it where there is no vector unit.
    static void multiplyScalar(float* out, const float* a, const float* b);
};

} // namespace Foundation
