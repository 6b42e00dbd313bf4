// The GigaPano tile service, layer type "GigaPanoService": one very large image measured in
// full-resolution pixels (origin at its lower-left corner, no map projection), cut into a
// pyramid of fixed-size JPEG tiles that may overlap their neighbours, named
// "<level>/tile_<column>_<row>.jpg" under one base URL. Column 0 is the left edge, row 0 the top.
#pragma once
#include "Compositing/CommandTable.h"
#include "Map2D/IMap2DTileService.h"

#include <vector>

namespace GigaPano {

class GigaPanoServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit GigaPanoServiceLayer(int32_t id);
    ~GigaPanoServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    // The kind's own table first, then the base's.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    int32_t getMaxLod() const override { return maxLevel; }
    // Without a density list there is nothing to show.
    void tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                      float innerPriority, float borderPriority) override;
    // The level's "density" entry, the level clamped to the list; 0 without a list.
    double resolution(int32_t level) const override;
    void tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                            Platform::TileKey& key) const override;
    // first: the tile's top-left corner, second: its bottom-right corner.
    void tileBounds(const Platform::TileKey& key, Foundation::Vector2d& first,
                    Foundation::Vector2d& second) const override;
    // A tile reaching past the image's right edge is cut there.
    void textureCorners(Foundation::Vector2d corners[4], Foundation::Vector2d texture[4]) const override;
    void textureCoordinates(const Foundation::Vector2d& first, const Foundation::Vector2d& second,
                            Foundation::Vector2d& textureMin, Foundation::Vector2d& textureMax) const override;
    // The last column and row that still hold image pixels, overlaps included.
    void getMaxTileIndex(int32_t level, int32_t& x, int32_t& y) override;
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Full-resolution pixels covered by one tile at a level, and the step between tile starts.
    double tileWidth(int32_t level) const;
    double tileHeight(int32_t level) const;

    double overlapX = 0.0;
    double overlapY = 0.0;
    double textureWidth = 256.0;
    double textureHeight = 256.0;
    double panoramaWidth = 43468.0;
    double panoramaHeight = 10276.0;
    int32_t maxLevel = 8;
    std::vector<double> densities;

protected:
    Compositing::CommandTable m_gigaCommands;

private:
    // maxLevel - level, never negative (a level past the finest one is the finest one).
    int32_t shiftOf(int32_t level) const;
    // Texture coordinates of a tile from its top-left and bottom-right corners; the bottom-right
    // corner moves back onto the image's right edge when the tile reaches past it.
    void cutAtImage(const Foundation::Vector2d& first, Foundation::Vector2d& second, Foundation::Vector2d& textureMin,
                    Foundation::Vector2d& textureMax) const;
};

} // namespace GigaPano
