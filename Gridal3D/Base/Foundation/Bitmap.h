// The engine's decoded image: tile, texture, text and data pixels, their decoding from
// memory or a resource stream, PNG encoding and the conversions done before upload.
#pragma once
#include <cstdint>
#include <vector>

namespace Resource {
class ResourceData;
}

namespace Foundation {

class Bitmap {
public:
    // Bounds for anything decoded from outside data, checked before allocation.
    static constexpr int32_t kMaxDimension = 16384;
    static constexpr uint64_t kMaxBytes = 256u * 1024u * 1024u;

    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t channels = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t format = 0;
    uint32_t headerSize = 0;

    Bitmap() = default;
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);

    void clear(bool keepDimensions = false);
    void moveFrom(Bitmap& other);
    // Sizes the bitmap for a format code; answers 0 (nothing changed) for negative or
    // oversized dimensions.
    int create(int width, int height, uint32_t format, uint8_t fill);

    // Decodes at the stream's position and steps over the image (defined with the resource
    // streams, in Resource/BitmapStreamDecode.cpp).
    int decode(Resource::ResourceData& stream, bool expandGrey);
    int decodeByFormat(const uint8_t* data, uint32_t size, bool expandGrey);
    // The size the image at the start of data declares, from its header alone; false when no
    // decoder knows the data.
    static bool declaredSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
    // How far a stream steps over the image just decoded from data.
    uint64_t bytesConsumed(const uint8_t* data, uint32_t size) const;
    int encodePNG(std::vector<uint8_t>& out) const;

    int greyToRGB();
    int greyToRGB16();
    int convertToRGB565();
    int convertToRGBA4444();
    // An 8-bit RGBA image whose every alpha is 255 becomes RGB (format 1); answers 1 when it did.
    int dropOpaqueAlpha();
    int convertDoubleToFloat();
    int convertFloatToLogGrey();
    int convertByteToFloat();
    int downscaleToPowerOfTwo();
    int padToPowerOfTwo();
    int gaussianBlur(double sigma);

    int isPowerOfTwo() const;
    int isPremultiplied() const;

    // Pads the pixel buffer with zero bytes to a multiple of 4.
    void padBuffer();

private:
    int decodeRaw(const uint8_t* data, uint32_t size);
};

} // namespace Foundation
