// Decodes PVRTC (version 1, 2 and 4 bits per pixel) images to RGBA bytes, for drivers
// that cannot sample PVRTC themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Render {
namespace OGL20 {

class PvrtcDecoder {
public:
    // Bytes a PVRTC image of this size occupies (images smaller than 8x8, or 16x8 at 2 bits
    // per pixel, are stored at that minimum size).
    static size_t encodedSize(int32_t width, int32_t height, bool twoBitsPerPixel);

    // Decodes `size` bytes into width x height RGBA bytes, rows tightly packed. False when
    // the sides are not powers of two or the data is too short.
    static bool decode(const uint8_t* data, size_t size, int32_t width, int32_t height, bool twoBitsPerPixel,
                       std::vector<uint8_t>& rgba);
};

} // namespace OGL20
} // namespace Render
