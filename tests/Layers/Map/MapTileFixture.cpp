// Set-up of the map tile tests.
#include "MapTileFixture.h"

namespace maptiletest {

// Counts the attempt before looking at `fail`, so failed builds are included in `builds`.
bool QuadGeometry::buildTileGeometry(const Platform::TileKey& key, Orvex::IProjection*, double,
                                     MapGeometry::TileGeometry& out)
{
    ++builds;
    if (fail.load())
        return false;
    const float w = static_cast<float>(key.bounds[2] - key.bounds[0]);
    const float h = static_cast<float>(key.bounds[3] - key.bounds[1]);
    // Five floats a vertex: two texture coordinates, then x, y, z relative to the tile's lower
    // corner. The second coordinate is 1 at y = 0 and 0 at y = h.
    out.vertices = {0, 1, 0, 0, 0, 1, 1, w, 0, 0, 0, 0, 0, h, 0, 1, 0, w, h, 0};
    out.indices = {0, 1, 2, 1, 3, 2};
    out.vertexFormat = 0;
    out.vertexCount = 4;
    out.minIndex = 0;
    out.maxIndex = 3;
    out.matrix = Platform::Matrix4::identity();
    out.matrix.m[12] = key.bounds[0];
    out.matrix.m[13] = key.bounds[1];
    const double bounds[6] = {key.bounds[0], key.bounds[1], 0.0, key.bounds[2], key.bounds[3], 0.0};
    std::copy(bounds, bounds + 6, out.bounds);
    return true;
}

bool QuadGeometry::applyAnnotations(MapGeometry::TileGeometry& geometry)
{
    ++annotations;
    if (annotationLift == 0.0f || geometry.vertices.size() < 5)
        return false;
    // Element 4 is the first vertex's z. Passes add up, so the upper z bound has to follow, and
    // the changed range [0, 1) names that one vertex.
    geometry.vertices[4] += annotationLift;
    geometry.bounds[5] = std::max<double>(geometry.bounds[5], geometry.vertices[4]);
    geometry.changedBegin = 0;
    geometry.changedEnd = 1;
    return true;
}

void MapTileFixture::TearDown()
{
    // Releases the tiles before the base fixture is torn down.
    tiles.clear();
    TileDataFixture::TearDown();
}

Map::MapTile& MapTileFixture::tile(int32_t x, int32_t y, int32_t level, int64_t blendingTime)
{
    tiles.push_back(Map::MapTile::create(owner, service.get(), entry(x, y, level), blendingTime, false, ""));
    // The reference stays valid when the vector grows, since the vector holds pointers.
    return *tiles.back();
}

Map::RasterTileData& MapTileFixture::raster(Map::MapTile& tile)
{
    auto* data = dynamic_cast<Map::RasterTileData*>(tile.data.get());
    EXPECT_NE(nullptr, data);
    return *data;
}

} // namespace maptiletest
