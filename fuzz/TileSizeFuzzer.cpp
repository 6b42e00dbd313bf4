// The size check raster and panorama tiles make before decoding: a picture that passes it
// (declares no size, or one within the tile limit) must not decode to more than it declared
// or to more than the limit, or the check lets a picture of any size into memory.
#include "Foundation/Bitmap.h"
#include "Map2D/TileImage.h"
#include "Resource/ResourceData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    constexpr uint64_t kLimit = Map2D::TileImage::kMaxTileSide;
    uint64_t width = 0, height = 0;
    const bool declared = Foundation::Bitmap::declaredSize(data, static_cast<uint32_t>(size), width, height);
    if (declared && (width > kLimit || height > kLimit))
        return 0; // refused before decoding
    Resource::ResourceData stream;
    stream.append(data, static_cast<uint32_t>(size));
    Foundation::Bitmap bitmap;
    if (!bitmap.decode(stream, false))
        return 0;
    const uint64_t decodedWidth = static_cast<uint64_t>(bitmap.width > 0 ? bitmap.width : 0);
    const uint64_t decodedHeight = static_cast<uint64_t>(bitmap.height > 0 ? bitmap.height : 0);
    if (decodedWidth > kLimit || decodedHeight > kLimit)
        __builtin_trap();
    if (declared && (decodedWidth > width || decodedHeight > height))
        __builtin_trap();
    return 0;
}
