// What the terrain walk decides tiles with: a least-recently-used cache of tile boxes (estimated
// on the ellipsoid, from the map geometry, or a loaded tile's own), the camera in map metres,
// culling, and the level-of-detail test that splits a tile too coarse for the view.
#pragma once
#include "Map3D/TileLoaderBase.h"
#include "Platform/Matrix4.h"
#include "Platform/TileKey.h"

#include <cstdint>
#include <list>
#include <map>

namespace Platform {
class Camera;
}

class TerrainTile;

namespace Map3D {

class TileLodContext {
public:
    static constexpr uint32_t kCapacity = 1024;

    // At the start of every walk: the camera, its eye and target in map metres, and its
    // projection x view.
    void setFrame(const Platform::Camera* camera);
    const Platform::Camera* camera() const { return m_camera; }

    Foundation::SharedPtr<TileBounds> lookup(const Platform::TileKey& key);
    void insert(const Platform::TileKey& key, const Foundation::SharedPtr<TileBounds>& bounds);
    void clear();
    size_t cachedCount() const { return m_cache.size(); }

    // Never empty: the tile's own box once its file has one, else the cached or a computed
    // estimate.
    Foundation::SharedPtr<TileBounds> getTileBounds(TerrainTile* tile, const Platform::TileKey& key);
    // The map geometry's box when it knows one, else the ellipsoid estimate; cached.
    Foundation::SharedPtr<TileBounds> computeBounds(const Platform::TileKey& key);
    // The key's rectangle on the ellipsoid with terrain from -10 m to 8500 m.
    static Foundation::SharedPtr<TileBounds> estimateBounds(const Platform::TileKey& key);

    // True when the tile's box lies outside the view.
    bool isCulled(const Platform::Camera& camera, TerrainTile* tile, const Platform::TileKey& key);
    bool isCulled(const Platform::Camera& camera, const TileBounds& bounds);
    // The level-of-detail test: true splits the tile.
    bool shouldRefine(TerrainTile* tile, const Platform::TileKey& key, bool visible);
    // The same in two steps, for a caller that has the tile's box already: whether the tile can
    // split at all (no box needed), then the test with the box `getTileBounds` gives.
    bool mayRefine(TerrainTile* tile, const Platform::TileKey& key) const;
    bool shouldRefine(const Platform::TileKey& key, bool visible, const TileBounds& bounds);

    double lodFactor = 1024.0;
    double eyeMap[2] = {0.0, 0.0};
    // Three values so the tile files can take it as their priority reference (z is 0).
    double targetMap[3] = {0.0, 0.0, 0.0};
    MapGeometry::IMapGeometryService* geometryService = nullptr;
    Platform::Matrix4 viewProjection;

private:
    using Recency = std::list<Platform::TileKey>;
    struct Entry {
        Foundation::SharedPtr<TileBounds> bounds;
        Recency::iterator position;
    };

    void toMap(const double world[3], double out[2]) const;

    Recency m_recency;
    std::map<Platform::TileKey, Entry, Platform::TileKeyLess> m_cache;
    const Platform::Camera* m_camera = nullptr;
};

} // namespace Map3D
