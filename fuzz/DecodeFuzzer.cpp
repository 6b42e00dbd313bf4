// libFuzzer target over what reads outside data: the bitmap decode chain (raw headers,
// stb_image, libpng, libtiff, libjpeg) with its conversions, compressed blobs and
// typed-array blobs. The first byte picks the reader; the rest is its input.
#include "Foundation/Bitmap.h"
#include "Foundation/TypedArray.h"
#include "Foundation/ZlibUncompress.h"
#include "Resource/ResourceData.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

uint32_t takeU32(const uint8_t*& data, size_t& size)
{
    uint32_t v = 0;
    if (size >= 4) {
        std::memcpy(&v, data, 4);
        data += 4;
        size -= 4;
    }
    return v;
}

void fuzzBitmap(const uint8_t* data, size_t size, bool expandGrey)
{
    Foundation::Bitmap bitmap;
    if (!bitmap.decodeByFormat(data, static_cast<uint32_t>(size), expandGrey))
        return;
    Foundation::Bitmap copy = bitmap;
    copy.isPremultiplied();
    copy.convertToRGB565();
    copy = bitmap;
    copy.convertToRGBA4444();
    copy = bitmap;
    copy.convertDoubleToFloat();
    copy.convertFloatToLogGrey();
    copy = bitmap;
    copy.convertByteToFloat();
    copy = bitmap;
    if (static_cast<uint64_t>(copy.width) * static_cast<uint64_t>(copy.height) <= 256u * 256u) {
        copy.gaussianBlur(1.0);
        copy.padToPowerOfTwo();
        copy.downscaleToPowerOfTwo();
        std::vector<uint8_t> png;
        copy.encodePNG(png);
    }
}

void fuzzStream(const uint8_t* data, size_t size)
{
    Resource::ResourceData stream;
    stream.append(data, static_cast<uint32_t>(size));
    Foundation::Bitmap bitmap;
    for (int i = 0; i < 8 && bitmap.decode(stream, i % 2 == 0); ++i) {
    }
}

void fuzzBlobs(const uint8_t* data, size_t size)
{
    // Keep the requested output small so that the fuzzer explores formats, not allocations.
    const uint32_t outputSize = takeU32(data, size) % (1u << 16);
    Resource::ResourceData stream;
    stream.append(data, static_cast<uint32_t>(size));
    Resource::ResourceData out;
    stream.decompress(out, static_cast<uint32_t>(size), outputSize);
    Foundation::zlibUncompress(data, static_cast<uint32_t>(size), outputSize);
    Foundation::TypedArray array;
    Foundation::TypedArray::fromBlob(array, data, static_cast<uint32_t>(size));
    std::string line;
    while (stream.readLine(line)) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 22))
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    switch (mode % 4) {
    case 0: fuzzBitmap(data, size, false); break;
    case 1: fuzzBitmap(data, size, true); break;
    case 2: fuzzStream(data, size); break;
    default: fuzzBlobs(data, size); break;
    }
    return 0;
}
