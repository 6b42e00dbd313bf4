// The shared tile service side of the image-pyramid services.
#include "LocalMap/PyramidServiceLayer.h"

#include "LocalMap/TilePyramid.h"
#include "Orvex/DataRequest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace LocalMap {

// Answers questions about an image cut into a pyramid of tiles: its resolutions, the index range
// of a level, and the source pixels behind a tile key. The ladder, maxLevel and the sizes from
// pyramidSize() must describe the same image, because the methods combine them. Keys become pixels
// in sourceRectangle(), and the corners, the URL and the pixel request are built on its result;
// keyForPixel() goes the other way.
PyramidServiceLayer::PyramidServiceLayer(int32_t id) : Map2D::IMap2DTileService(id) {}

PyramidServiceLayer::~PyramidServiceLayer() = default;

double PyramidServiceLayer::getMinResolution()
{
    return resolutions.empty() ? 0.0 : resolutions.back();
}

double PyramidServiceLayer::getMaxResolution()
{
    return resolutions.empty() ? 0.0 : resolutions.front();
}

double PyramidServiceLayer::resolution(int32_t level) const
{
    // An unset ladder answers with a huge resolution instead of indexing an empty vector.
    if (resolutions.empty())
        return static_cast<double>(FLT_MAX);
    // With maxLevel 5, level 3 reads entry 2, level 9 is held at 5 and reads entry 4, and levels 0
    // and 1 both read entry 0. A filled ladder must hold at least maxLevel entries for this index
    // to be valid.
    const int32_t capped = std::min(level, maxLevel);
    return resolutions[static_cast<size_t>(std::max(capped - 1, 0))];
}

void PyramidServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                             Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const
{
    textureMin = {0.0, 0.0};
    textureMax = {1.0, 1.0};
}

void PyramidServiceLayer::getMaxTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    if (resolutions.empty()) {
        // A last index below the first index of 0 makes the range empty.
        x = y = -1;
        return;
    }
    const PyramidSize size = pyramidSize();
    x = lastTileIndex(size.imageWidth, tileSpan(size.tileWidth, maxLevel, level));
    y = lastTileIndex(size.imageHeight, tileSpan(size.tileHeight, maxLevel, level));
}

void PyramidServiceLayer::getMinTileIndex(int32_t, int32_t& x, int32_t& y)
{
    x = 0;
    y = 0;
}

void PyramidServiceLayer::sourceRectangle(const Platform::TileKey& key, int64_t rectangle[4]) const
{
    const PyramidSize size = pyramidSize();
    tileSourceRectangle(key, size.tileWidth, size.tileHeight, maxLevel, rectangle);
}

void PyramidServiceLayer::sourceCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const
{
    int64_t r[4];
    sourceRectangle(key, r);
    const double sx = static_cast<double>(r[0]);
    const double sy = static_cast<double>(r[1]);
    const double ex = static_cast<double>(r[2]);
    const double ey = static_cast<double>(r[3]);
    corners[0] = {sx, sy};
    corners[1] = {ex, sy};
    corners[2] = {sx, ey};
    corners[3] = {ex, ey};
}

void PyramidServiceLayer::keyForPixel(double px, double py, int32_t level, Platform::TileKey& key) const
{
    const PyramidSize size = pyramidSize();
    // The tile is found at full size first, then shifted down to the level. With tiles of 256,
    // maxLevel 5 and level 3, px 3000 gives ceil(11.7) = 12, so column 11, and 11 >> 2 = 2; that
    // tile covers pixels 2048 to 3072.
    const int32_t cx = toTileIndex(std::ceil(px / size.tileWidth));
    const int32_t cy = toTileIndex(std::ceil(py / size.tileHeight));
    const int32_t L = clampLevel(level, maxLevel);
    const int32_t shift = maxLevel - L;
    key.set((cx - 1) >> shift, (cy - 1) >> shift, L, serviceId);
}

std::string PyramidServiceLayer::rectangleUrl(const Platform::TileKey& key) const
{
    int64_t r[4];
    sourceRectangle(key, r);
    return getName() + "/" + std::to_string(r[0]) + "/" + std::to_string(r[1]) + "/" + std::to_string(r[2]) + "/" +
           std::to_string(r[3]);
}

void PyramidServiceLayer::requestPixels(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    int64_t r[4];
    sourceRectangle(key, r);
    const PyramidSize size = pyramidSize();
    request.dataRequest = pixelRequest(*this, r, size.tileWidth, size.tileHeight, sourceId);
}

} // namespace LocalMap
