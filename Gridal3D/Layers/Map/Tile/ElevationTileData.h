// The content of one elevation tile of the map layer: the height samples of one tile of a
// height-map service. It decodes them on a decompress thread and hands them to the map geometry,
// which drapes the map's raster tiles over the terrain; it draws nothing itself.
#pragma once
#include "Foundation/Bitmap.h"
#include "Platform/TileKey.h"
#include "Resource/Handler.h"

#include <atomic>
#include <cstdint>

namespace MapGeometry {
class IMapGeometryService;
}
namespace Map2D {
class IMap2DTileService;
}

namespace Map {

class ElevationTileData : public Resource::Handler {
public:
    ElevationTileData(Map2D::IMap2DTileService* service, const Platform::TileKey& key);
    ~ElevationTileData() override;

    // Decompress thread: 1 when heights were decoded (and handed over), else 0 (try the next source).
    Resource::LoadState onLoad(Resource::Job& job) override;
    // No source delivered: the tile is registered without samples, so nothing waits for it.
    void onLoadFailed() override;
    // Whether the samples still hold data (they do not once handed to a map geometry).
    bool activate() override;
    bool deactivate() override { return true; }
    bool requiresRenderThread() override { return false; }
    // True while retries are left; each call uses one.
    bool retryLoad(Resource::Job& job) override;

    // Takes the heights back from `from` (the service's present map geometry); a load still
    // running registers nothing after it.
    void withdraw(MapGeometry::IMapGeometryService* from);
    bool isWithdrawn() const { return m_withdrawn.load(); }
    // Lets the next load register again.
    void rearm() { m_withdrawn.store(false); }
    // Logs why the delivered data is refused (once for the tile).
    void refuseUnreadable(const Resource::Job& job);

    Foundation::Bitmap samples;
    // Jobs carry no refresh request: every load clears it.
    std::atomic<bool> loadJobFlag{true};
    std::atomic<int32_t> retriesLeft{0};
    MapGeometry::IMapGeometryService* geometry = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    Platform::TileKey key;
    std::atomic<bool> registered{false};

private:
    std::atomic<bool> m_withdrawn{false};
    // The tile's failure has been logged: a tile says why once.
    std::atomic<bool> m_refusalLogged{false};
};

} // namespace Map
