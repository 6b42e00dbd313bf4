// What the image-pyramid tile services share: the span of a tile in source pixels at a level,
// the number of levels an image needs, safe conversion of pixel arithmetic to tile indices and
// the view test of an extent without a size limit.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map2D/IMap2DTileService.h"

#include <cstdint>

namespace Orvex {
class DataRequest;
}
namespace Platform {
class Camera;
}

namespace LocalMap {

// More levels than this would shift tile spans past 64 bits and keys past their level field.
constexpr int32_t kMaxPyramidLevels = 31;

// The level kept within [0, maxLevel].
int32_t clampLevel(int32_t level, int32_t maxLevel);

// Source pixels one tile covers at a level: the tile size doubled once per level above it.
int64_t tileSpan(int32_t tileSize, int32_t maxLevel, int32_t level);

// Levels until the image fits one tile along either side; 0 when more than kMaxPyramidLevels
// would be needed (or the sizes are no numbers).
int32_t pyramidLevels(double imageWidth, double imageHeight, int32_t tileWidth, int32_t tileHeight);

// A tile column or row from double arithmetic: NaN gives -1, values beyond +-2^30 are held there,
// so positions far off the image never reach an out-of-range conversion.
int32_t toTileIndex(double value);

// The last column (or row) holding image pixels: ceil(size / span) - 1, -1 for an empty image.
int32_t lastTileIndex(double size, int64_t span);

// The source pixels of a tile, [start x, start y, end x, end y]: its column and row times its span.
void tileSourceRectangle(const Platform::TileKey& key, int32_t tileWidth, int32_t tileHeight, int32_t maxLevel,
                         int64_t rectangle[4]);

// The request for a tile's pixels from the host's data source: the source rectangle scaled to
// the tile size, flagged with the service's reload request (3 when there is none).
Foundation::SharedPtr<Orvex::DataRequest> pixelRequest(const Map2D::IMap2DTileService& service,
                                                       const int64_t rectangle[4], int32_t tileWidth,
                                                       int32_t tileHeight, int32_t sourceId);

// The extent against the camera's view box and frustum planes; no size test.
bool extentInView(const Map2D::ExtentBox& box, const Platform::Camera& camera);

} // namespace LocalMap
