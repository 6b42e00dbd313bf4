// One tile of the map layer: one address of one tile service's quadtree, with the resource that
// loads its content and the renderable that draws it. The kind follows the service: raster tiles
// drape an image over the ground or the map geometry, 3D tiles draw a version-2 tile file. Tiles
// live on the render thread; only their data is touched by the resource threads.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map2D/IMap2DTileService.h"
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Map3D {
class Tile3Dv2Loader;
}
namespace OSGB {
struct ChildRecord;
}
namespace Render {
class RenderableMesh;
}

namespace Map {

class ElevationTileData;
class RasterTileData;

class MapTile {
public:
    // The tile for the service's kind: a registered kind's for its layer type, a 3D tile for
    // "have-geometry", a raster tile for any other. The data loads at the key's priority.
    static Foundation::SharedPtr<MapTile> create(int32_t ownerId, Map2D::IMap2DTileService* service,
                                                 const Map2D::TileEntry& key, int64_t blendingTime, bool filtering,
                                                 const std::string& name);
    // Tile kinds of services above this floor, made by `create` for services of that layer type.
    using KindFactory = Foundation::SharedPtr<MapTile> (*)(int32_t ownerId, Map2D::IMap2DTileService* service,
                                                           const Map2D::TileEntry& key, const std::string& name);
    static void registerKind(const std::string& serviceType, KindFactory factory);

    MapTile(int32_t ownerId, const Map2D::TileEntry& key);
    // Cancels the data's request.
    virtual ~MapTile();
    MapTile(const MapTile&) = delete;
    MapTile& operator=(const MapTile&) = delete;

    // Loads the tile again for the service's current request; the present data stays shown meanwhile.
    virtual void reload(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key);
    virtual bool isLoaded();
    virtual bool applyDisplayState() { return false; }
    virtual void startFade() {}
    virtual int32_t width() { return 512; }
    virtual int32_t height() { return 512; }
    // Every frame: follows the service.
    virtual void update(Map2D::IMap2DTileService* service);
    virtual bool isGeometryPending() { return false; }
    virtual void setGeometryPending(bool) {}
    virtual bool loadJobFlag() { return false; }
    // Takes the tile's heights back from the service's map geometry.
    virtual void detachElevation(Map2D::IMap2DTileService* service);
    virtual bool isPaged() { return false; }
    // Box of the drawn tile (min x, y, z, max x, y, z); false until it can be drawn.
    virtual bool getBounds(double box[6]);
    // Tiles whose files name their own children are refined into those instead of the four
    // quadtree children; `getChildren` answers them with priorities by distance from `eye`,
    // false while they are not known yet.
    virtual bool hasExplicitChildren() { return false; }
    virtual bool getChildren(std::vector<OSGB::ChildRecord>&, const double[3], float) { return false; }

    // Whether a reload is still on its way; the flag clears once the new data is active.
    bool isLoading();
    // Active, or reloading without having failed.
    bool isReady();

    int32_t dataState();

    Map2D::TileEntry key;
    // The key the tile's data is asked for by: its own, or for a tile finer than its service's
    // deepest level (its picture draped over finer ground) the ancestor at that level.
    Platform::TileKey requestKey;
    Render::RenderableMesh* renderable = nullptr;
    int32_t ownerId = 0;
    Foundation::SharedPtr<Resource::Handler> data;
    bool loading = false;
    bool elevation = false;
    bool elevationRegistered = false;
    // The file name a parent's file gave this tile; empty for tiles addressed by their key.
    std::string name;
    uint8_t flags = 0;
    // The box a parent's file gave this tile (min x, y, z, max x, y, z), for its level of detail.
    bool hasBox = false;
    double box[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

protected:
    // Requests `handler` for the tile and answers the handler that will receive the bytes.
    Foundation::SharedPtr<Resource::Handler> request(const Foundation::SharedPtr<Resource::Handler>& handler,
                                                     const Resource::QueryOptions& options);
    // Requests the data `make` makes when the service gives the key (and name) a URL.
    void requestFirst(Map2D::IMap2DTileService* service, uint8_t extraFlags,
                      const std::function<Resource::Handler*()>& make);
    // Reload steps shared by the kinds: false when there is nothing (more) to do; otherwise the
    // loading flag is set and `answered` is the handler now loading.
    bool requestAgain(int32_t ownerId, Map2D::IMap2DTileService* service, uint8_t extraFlags,
                      Foundation::SharedPtr<Resource::Handler>& answered);
    // The bounds of the renderable when the tile can be drawn.
    bool renderableBounds(double box[6]);
};

// A version-2 terrain or object tile.
class MapTile3D : public MapTile {
public:
    MapTile3D(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key);

    void reload(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key) override;
    // Registers the tile's heights with the service's map geometry once they exist.
    void update(Map2D::IMap2DTileService* service) override;
    bool getBounds(double box[6]) override { return renderableBounds(box); }

    Map3D::Tile3Dv2Loader* loader = nullptr;
    float opacity = 1.0f;
    bool depthTest = false;
};

// The heights of a height-map service's tile, fed to the map geometry; never drawn.
class MapTileElevation : public MapTile {
public:
    MapTileElevation(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key);

    void reload(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key) override;
    // A tile taken back and still kept loads its heights again.
    void update(Map2D::IMap2DTileService* service) override;
    void detachElevation(Map2D::IMap2DTileService* service) override;

    ElevationTileData* elevationData = nullptr;
};

// An image draped over the ground or the map geometry.
class MapTileRaster : public MapTile {
public:
    MapTileRaster(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key,
                  int64_t blendingTime, bool filtering);

    void reload(int32_t ownerId, Map2D::IMap2DTileService* service, const Map2D::TileEntry& key) override;
    // Faded in: false without data.
    bool isLoaded() override;
    bool applyDisplayState() override;
    void startFade() override;
    int32_t width() override;
    int32_t height() override;
    // Follows the service's bounds, render settings and map geometry.
    void update(Map2D::IMap2DTileService* service) override;
    bool isGeometryPending() override;
    void setGeometryPending(bool pending) override;
    bool loadJobFlag() override;
    bool getBounds(double box[6]) override { return renderableBounds(box); }

    RasterTileData* raster = nullptr;
    int32_t renderSettingsVersion = -1;
    int32_t geometryVersion = -1;
};

} // namespace Map
