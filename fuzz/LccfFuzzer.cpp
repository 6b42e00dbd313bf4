// libFuzzer target over a TruView depth face file: the decoder, then the point of every pixel of
// a face that decoded (every 64th row and column of a face above 512 pixels, so that a large face
// stays quick, and always the last ones), and face-set look-ups at texture coordinates taken from
// the input.
#include "Pano/TruViewDepth.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pano::TruViewFaceReader reader;
    if (reader.decode(data, size)) {
        const int32_t n = reader.n;
        const int32_t step = n > 512 ? 64 : 1;
        double point[3];
        for (int32_t row = 0; row < n; row += step)
            for (int32_t column = 0; column < n; column += step)
                reader.pointAt(column, row, point);
        for (int32_t i = 0; i < n; ++i) {
            reader.pointAt(n - 1, i, point);
            reader.pointAt(i, n - 1, point);
        }
        reader.pointAt(n, 0, point);
    }
    Pano::TruViewFaceSet faces;
    faces.addFace(3, data, size);
    double uv[2] = {0.5, 0.5};
    if (size >= 16)
        std::memcpy(uv, data + size - 16, 16);
    double point[3];
    faces.pointAt(3, uv[0], uv[1], point);
    faces.pointAt(3, 0.999, 0.0, point);
    return 0;
}
