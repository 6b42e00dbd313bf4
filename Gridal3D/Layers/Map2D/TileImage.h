// The steps every map tile kind that drapes an image takes: decoding the tile's bytes into its
// image and optional mask, readying the image for upload, fading a part in along a sine and
// following the tile service's render settings. The 2D map tiles and the generic map layer's
// raster tiles both use them.
#pragma once
#include "Foundation/Bitmap.h"
#include "Render/MeshPart.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Foundation {
class BitmapEffectList;
}
namespace Resource {
class ResourceData;
}

namespace Map2D {

class IMap2DTileService;

namespace TileImage {

// Bitmap format of the one-byte mask image that may follow the tile image.
constexpr uint32_t kMaskFormat = 12;
// Bitmap format of 32-bit float samples, shown as logarithmic grey.
constexpr uint32_t kFloatFormat = 15;
// No tile is drawn from a larger image; one costs up to 64 MB decoded.
constexpr int32_t kMaxTileSide = 4096;
// Texture flags of tile textures, without and with linear filtering.
constexpr uint32_t kTextureFlags = 8;
constexpr uint32_t kFilteredTextureFlags = 12;
// Mesh part flag bits that follow the service's render flags.
constexpr uint32_t kServiceRenderFlags = 0x2u | 0x4u | 0x8u | 0x20u | 0x40u | 0x80u;
// How far below its opacity a fading alpha counts as arrived.
constexpr float kFadeTolerance = 1.1920928955078125e-07f;

enum class Decoded {
    Images,  // zero or more images were decoded
    TooLarge, // an image declared more than kMaxTileSide pixels a side
};

// Decodes the images that follow one another in the stream from its read position: a one-byte
// image becomes `mask`, a float image logarithmic grey, any other (grey widened to RGB) `image`,
// a later one replacing an earlier. Stops at the first image that does not decode or that leaves
// the read position where it was. `url` only names the tile in the log.
Decoded decode(Resource::ResourceData& data, const std::string& url, Foundation::Bitmap& image,
               Foundation::Bitmap& mask);

struct Prepared {
    bool hasAlpha = false;
    // Premultiplied as declared, unless an RGBA image shows colours above their alpha.
    bool premultiplied = false;
};

// How a tile's pixels reach the texture.
enum class Packing {
    EightBit,        // 8 bits a channel, RGB or RGBA as the image has
    RGB565,          // 24-bit RGB packed to 5-6-5, RGBA kept
    RGB565RGBA4444,  // 24-bit RGB packed to 5-6-5, RGBA to 4-4-4-4
};

// Readies a decoded image for upload: brought to power-of-two sides when the device needs them
// (the device's capability flag, read on any thread: a decompress thread has no device), packed
// as asked, then the effects applied in order. Effects are defined over 5-6-5 values, so a
// non-empty effect list packs 24-bit RGB to 5-6-5 whatever was asked. An image cut by a mask
// blends as one with alpha does. False when the image has a zero side or cannot be brought to
// power-of-two sides.
bool prepare(Foundation::Bitmap& image, const Foundation::Bitmap& mask, bool declaredPremultiplied,
             const Foundation::BitmapEffectList* effects, Packing packing, Prepared& out);

// Fades the material's alpha (or, premultiplied, its whole colour) in from 0 along a sine over
// `durationMs` for the composite `owner`, under the engine's tile fade status. Any earlier fade
// of the same target stops first.
void fadeAlpha(Render::Material& material, int32_t owner, int64_t durationMs, float opacity);
void fadeColour(Render::Material& material, int32_t owner, int64_t durationMs, const float colour[4]);
// Stops the colour and alpha fades of a material.
void stopFades(Render::Material& material);

// Points every part at the service's parameter block and copies its render flags.
void applyServiceSettings(std::vector<Render::MeshPart>& parts, IMap2DTileService& service);

} // namespace TileImage
} // namespace Map2D
