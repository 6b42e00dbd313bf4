// The tile service side the image-pyramid services share: the ladder of resolutions, the
// source rectangle and index range of a level's tiles, the key of the tile over an image pixel,
// fixed texture coordinates and the "<name>/sx/sy/ex/ey" address of a tile's pixels.
#pragma once
#include "Map2D/IMap2DTileService.h"

#include <cstdint>
#include <string>
#include <vector>

namespace LocalMap {

class PyramidServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit PyramidServiceLayer(int32_t id);
    ~PyramidServiceLayer() override;

    int32_t getMaxLod() const override { return maxLevel; }
    double getMinResolution() override;
    double getMaxResolution() override;
    // The entry one level coarser than the level's own.
    double resolution(int32_t level) const override;
    void textureCoordinates(const Foundation::Vector2d& min, const Foundation::Vector2d& max,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    void getMaxTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    void getMinTileIndex(int32_t level, int32_t& x, int32_t& y) override;

    // The source rectangle of a key: start x, start y, end x, end y (ends exclusive).
    void sourceRectangle(const Platform::TileKey& key, int64_t rectangle[4]) const;
    // The pixel corners of that rectangle: (sx, sy), (ex, sy), (sx, ey), (ex, ey).
    void sourceCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const;

    // Map units per tile pixel of each level, coarsest first; empty until configured.
    std::vector<double> resolutions;
    int32_t maxLevel = 0;
    int32_t sourceId = -1;

protected:
    struct PyramidSize {
        double imageWidth;
        double imageHeight;
        int32_t tileWidth;
        int32_t tileHeight;
    };
    virtual PyramidSize pyramidSize() const = 0;

    // The key of the level's tile that holds an image pixel.
    void keyForPixel(double px, double py, int32_t level, Platform::TileKey& key) const;
    // "<name>/sx/sy/ex/ey" of the key's source rectangle.
    std::string rectangleUrl(const Platform::TileKey& key) const;
    // The host's data request for the key's source rectangle.
    void requestPixels(const Platform::TileKey& key, Resource::QueryOptions& request) const;
};

} // namespace LocalMap
