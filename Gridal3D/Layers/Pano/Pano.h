// The panorama record: chooses, requests, keeps, draws and fades the tiles of one panorama
// around its position, drawing the nearest loaded ancestor while a tile loads or fades in.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Pano/PanoTileData.h"
#include "Pano/PanoTileService.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Platform {
class Camera;
}
namespace Render {
class RenderList;
}

namespace Pano {

class Pano;

// One tile, shared between the tile map and the active list.
class PanoTile {
public:
    PanoTile(Pano* owner, const Platform::TileKey& key);
    ~PanoTile();
    PanoTile(const PanoTile&) = delete;
    PanoTile& operator=(const PanoTile&) = delete;

    void request(const PanoWantedTile& wanted, PanoTileService& service, int32_t compositeId);
    void setPosition(const double position[3], const double& heading);
    void fadeTo(const double& target, const int64_t& durationMs);
    bool hasData() const;
    bool isOpaque() const;
    Render::RenderableMesh* renderable() const { return data.get(); }

    int32_t state = 0;
    Platform::TileKey key;
    float priority = 0.0f;
    Foundation::SharedPtr<PanoTileData> data;
    Pano* owner = nullptr;
};

class Pano {
public:
    Pano(const std::shared_ptr<PanoTileService>& service, int32_t compositeId, const double position[3],
         int64_t fadeInTime);
    virtual ~Pano();
    Pano(const Pano&) = delete;
    Pano& operator=(const Pano&) = delete;

    void update(const Platform::Camera& camera);
    // One item per active tile, depth key = draw-order base + level.
    void render(Render::RenderList& list, uint32_t layerId);
    bool isReady() const { return m_ready; }
    const double* getPosition() const { return m_position; }
    void setPosition(const double position[3]);
    // Freezes the panorama, fades its drawn tiles out and empties the tile map.
    void startFadeOut(int64_t durationMs);

    const std::vector<std::shared_ptr<PanoTile>>& activeTiles() const { return m_active; }
    size_t tileCount() const { return m_tiles.size(); }
    PanoTileService& service() { return *m_service; }

    bool frozen = false;
    double heading = 0.0;
    const int64_t fadeInTime;
    const int32_t compositeId;

private:
    // The nearest ancestor in the tile map; none when the first one found is not active.
    std::shared_ptr<PanoTile> findLoadedAncestor(const Platform::TileKey& key) const;
    void place(PanoTile& tile);

    std::map<Platform::TileKey, std::shared_ptr<PanoTile>, TileKeyLess> m_tiles;
    std::vector<std::shared_ptr<PanoTile>> m_active;
    bool m_ready = false;
    double m_drawOrderBase = 1.0;
    double m_position[3] = {0.0, 0.0, 0.0};
    std::shared_ptr<PanoTileService> m_service;
};

} // namespace Pano
