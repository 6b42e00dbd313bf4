// The single-precision matrix product: SSE2 on x86-64, plain arithmetic elsewhere.
#include "Foundation/Matrix4f.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Foundation {

// Builds and multiplies column-major 4x4 float matrices. Each result column is the sum of a's four
// columns weighted by the four entries of the same column of b. The SSE2 path computes a whole
// column at a time and the scalar path one element at a time, adding the terms in the same order.
Matrix4f Matrix4f::identity()
{
    Matrix4f r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

void Matrix4f::multiplyScalar(float* out, const float* a, const float* b)
{
    // Collected here and copied at the end, so out may be the same array as a or b.
    float r[16];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            // Same grouping as the vector lanes: ((a0 b0 + a1 b1) + a2 b2) + a3 b3.
            float v = a[i] * b[4 * j];
            v = v + a[4 + i] * b[4 * j + 1];
            v = v + a[8 + i] * b[4 * j + 2];
            v = v + a[12 + i] * b[4 * j + 3];
            r[4 * j + i] = v;
        }
    }
    for (int k = 0; k < 16; ++k)
        out[k] = r[k];
}

void Matrix4f::multiply(float* out, const float* a, const float* b)
{
#if defined(__SSE2__)
    // Unaligned loads, since a plain float pointer promises no 16-byte alignment.
    const __m128 a0 = _mm_loadu_ps(a);
    const __m128 a1 = _mm_loadu_ps(a + 4);
    const __m128 a2 = _mm_loadu_ps(a + 8);
    const __m128 a3 = _mm_loadu_ps(a + 12);
    __m128 columns[4];
    for (int j = 0; j < 4; ++j) {
        __m128 v = _mm_mul_ps(a0, _mm_set1_ps(b[4 * j]));
        v = _mm_add_ps(v, _mm_mul_ps(a1, _mm_set1_ps(b[4 * j + 1])));
        v = _mm_add_ps(v, _mm_mul_ps(a2, _mm_set1_ps(b[4 * j + 2])));
        v = _mm_add_ps(v, _mm_mul_ps(a3, _mm_set1_ps(b[4 * j + 3])));
        columns[j] = v;
    }
    for (int j = 0; j < 4; ++j)
        _mm_storeu_ps(out + 4 * j, columns[j]);
#else
    multiplyScalar(out, a, b);
#endif
}

} // namespace Foundation
