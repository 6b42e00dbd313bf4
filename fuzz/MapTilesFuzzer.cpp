// Raster and elevation tiles of the map layers as they load on a decompress thread: the raster
// tile's decode loop (images one after another, a mask, float samples as grey, the size check)
// and its `prepare` step, or an elevation tile's load. The first byte chooses: bit 0 the
// elevation tile, bits 1-2 the packing, bit 3 an effect list, bit 4 a device without
// non-power-of-two textures; the rest is the tile's data.
#include "Foundation/BitmapEffectList.h"
#include "Map/Tile/ElevationTileData.h"
#include "Map2D/TileImage.h"
#include "Platform/TileKey.h"
#include "Render/IDevice.h"
#include "Resource/Job.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>

namespace {

void checkImage(const Foundation::Bitmap& image)
{
    if (image.width <= 0 || image.height <= 0)
        __builtin_trap();
    const uint64_t bytes = (static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) *
                            static_cast<uint64_t>(image.bitsPerPixel) + 7) / 8;
    if (image.pixels.size() < bytes)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Foundation::BitmapEffectList::registerEffects();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t choice = data[0];
    Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
    job->options.url = "fuzz://tile";
    job->data.append(data + 1, static_cast<uint32_t>(size - 1));
    Render::IDevice::supportsNonPowerOfTwo = (choice & 16) == 0;
    if (choice & 1) {
        Platform::TileKey key;
        key.set(1, 2, 3, 0);
        Map::ElevationTileData tile(nullptr, key);
        if (tile.onLoad(*job) == Resource::LoadStateLoaded) {
            checkImage(tile.samples);
            if (tile.width != tile.samples.width || tile.height != tile.samples.height)
                __builtin_trap();
        }
        return 0;
    }
    Foundation::Bitmap image, mask;
    if (Map2D::TileImage::decode(job->data, job->options.url, image, mask) != Map2D::TileImage::Decoded::Images)
        return 0;
    if (image.width > Map2D::TileImage::kMaxTileSide || image.height > Map2D::TileImage::kMaxTileSide)
        __builtin_trap();
    static const Foundation::SharedPtr<Foundation::BitmapEffectList> effects = [] {
        Json::Value list(Json::arrayValue);
        list.append(Json::Value(Json::objectValue))["talvo"] = Json::Value(Json::objectValue);
        return Foundation::BitmapEffectList::fromJson(list);
    }();
    const auto packing = static_cast<Map2D::TileImage::Packing>(((choice >> 1) & 3) % 3);
    Map2D::TileImage::Prepared prepared;
    if (Map2D::TileImage::prepare(image, mask, (choice & 32) != 0, (choice & 8) ? effects.get() : nullptr, packing,
                                  prepared))
        checkImage(image);
    return 0;
}
