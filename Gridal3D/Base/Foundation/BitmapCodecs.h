// The image libraries behind Foundation::Bitmap, one step each of its decode chain.
// Kept out of Bitmap.h so that no caller sees a library header.
#pragma once
#include <cstdint>
#include <vector>

namespace Foundation {

class Bitmap;

class BitmapCodecs {
public:
    // Each step fills width, height, channels and pixels (and TIFF also format and bits)
    // and answers false when the data is not its format or is broken.
    static bool decodeStb(Bitmap& bitmap, const uint8_t* data, uint32_t size);
    // Grey images become RGB unless `expandGrey` is false (then one 8-bit channel).
    static bool decodePng(Bitmap& bitmap, const uint8_t* data, uint32_t size, bool expandGrey = true);
    static bool decodeTiff(Bitmap& bitmap, const uint8_t* data, uint32_t size);
    static bool decodeJpeg(Bitmap& bitmap, const uint8_t* data, uint32_t size);
    // The width and height an image's header declares, without decoding its pixels.
    static bool declaredSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
    static bool encodePng(const Bitmap& bitmap, std::vector<uint8_t>& out);
};

} // namespace Foundation
