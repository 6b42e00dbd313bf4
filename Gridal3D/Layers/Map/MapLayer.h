// The generic tiled map layer, layer type "Map": draws the tiles of every tile service of its
// composite (raster images, 3D tiles) as one level-of-detail quadtree per service sub-layer. It
// binds the services, the composite's camera input layers and a map geometry by itself, and
// offers heights and ray hits against its loaded tiles and the level conversions of its first
// service to the other layers. Commands, update and render run on the API thread;
// `intersectRay` may come from any thread.
#pragma once
#include "Compositing/CommandTable.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Map/Tile/MapTile.h"
#include "Render/MeshResource.h"
#include "Render/RenderCommand.h"
#include "Render/RenderableMesh.h"
#include "Render/TextureResource.h"
#include "Services/IHeightSamplingService.h"
#include "Services/ILODConvertionService.h"

#include <json/forwards.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Orvex {
class IProjection;
}
namespace Platform {
class Camera;
}
namespace MapGeometry {
class IMapGeometryService;
class PoleCap;
}
namespace Map2D {
class IMap2DTileService;
}

namespace Map {

class BaseMapInputLayer;

// The slab test of a ray against a box (min x, y, z, max x, y, z); an axis the ray runs across
// (direction component 0) is passed when the origin lies within the slab, bounds included.
bool rayMeetsBox(const Platform::Vector3& origin, const Platform::Vector3& direction, const double box[6]);
// A point converted between projections when both exist and differ.
void convertPoint(Orvex::IProjection* from, Orvex::IProjection* to, Platform::Vector3& point);

class MapLayer : public Compositing::IBaseLayer,
                 public Services::IHeightSamplingService,
                 public Services::ILODConvertionService {
public:
    static constexpr const char* kTypeName = "Map";
    // Metres in one degree of a geographic service projection.
    static constexpr double kMetresPerDegree = 111319.49079327358;

    using TilePtr = Foundation::SharedPtr<MapTile>;

    // One node of a sub-layer's tile tree; the root has no tile.
    struct TileNode {
        static constexpr uint32_t kPruneRequest = 0x1;
        TilePtr tile;
        std::vector<TileNode> children;
        uint32_t flags = 0;
    };

    // What the layer keeps for one service sub-layer.
    struct ServiceTiles {
        // The tiles drawn in the last frame: where rebuilt tree nodes find their tiles again.
        std::vector<TilePtr> tiles;
        TileNode root;
        Foundation::SharedPtr<Render::TextureResource> colorTable;
    };

    // A copy of a tile's mesh drawing the composite's marker over it.
    struct MarkerOverlay {
        Render::RenderableMesh mesh;
        uint32_t kind = 0;
    };

    static Compositing::IBaseLayer* create(int32_t id);

    explicit MapLayer(int32_t id);
    ~MapLayer() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    void reset() override {}
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void setProjection(Orvex::IProjection* projection) override;

    // Heights from the bound map geometry; ray hits against the tiles drawn last.
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override;
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                      Services::RayHit& hit) override;

    // Answered by the first service; defaults without one.
    int32_t getMinLevel() override;
    int32_t getMaxLevel() override;
    double getResolution(int32_t level) override;
    int32_t getLevelForResolution(double resolution) override;
    double getFinestResolution() override;
    double getCoarsestResolution() override;

    // The service's tiles are released (-1: every service's) / loaded again in place, at the next update.
    void requestReload(int32_t serviceId);
    void requestRefresh(int32_t serviceId);

    // The level the camera asks of a tile node.
    int32_t desiredLevel(const Platform::Camera& camera, const Platform::Vector3& position, const TileNode& node,
                         Map2D::IMap2DTileService& service);
    // For a tile with a box from its parent's file: by the size of a pixel at the box's point nearest the eye.
    int32_t desiredLevelInBox(const Platform::Camera& camera, const MapTile& tile, Map2D::IMap2DTileService& service);
    // The level whose resolution matches b times the size of a pixel at `nearest`, over a.
    int32_t levelForPixelAt(const Platform::Camera& camera, const Platform::Vector3& nearest, double a, double b,
                            Map2D::IMap2DTileService& service);

    // Commands.
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setMapType(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setInputType(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool reloadTiles(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraMatrices(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // What lies under a window point and the bound services' configurations; answers go straight
    // into the results array.
    bool getServicesAt(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getTilesAt(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getTileServices(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool updateTileServices(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool reloadTileServices(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // State, for the update and for tests.
    const std::vector<Map2D::IMap2DTileService*>& services() const { return m_services; }
    const std::vector<BaseMapInputLayer*>& inputLayers() const { return m_inputLayers; }
    std::map<int32_t, ServiceTiles>& serviceTiles() { return m_serviceTiles; }
    std::vector<TilePtr> activeTiles();
    const std::vector<MarkerOverlay>& markerOverlays() const { return m_markerOverlays; }
    Orvex::IProjection* projection() const { return m_projection; }
    MapGeometry::IMapGeometryService* geometryLayer() const { return m_geometryLayer; }
    uint64_t blendingTime() const { return m_blendingTime; }
    float resourcePriority() const { return m_resourcePriority; }
    int32_t mapType() const { return m_mapType; }
    int32_t inputType() const { return m_inputType; }
    bool clearDepth() const { return m_clearDepth; }
    bool hasCameraMatrices() const { return m_cameraMatricesSet; }
    const double* projectionMatrix() const { return m_projectionMatrix; }
    const double* viewMatrix() const { return m_viewMatrix; }
    const int32_t* matrixViewport() const { return m_matrixViewport; }
    Render::RenderCommand& clearCommand() { return m_clearCommand; }

private:
    void addOwn(const char* name, bool (MapLayer::*handler)(const Json::Value&, Json::Value&, Json::Value&));
    void bindService(Map2D::IMap2DTileService* service);
    void sortServices();
    void redraw();
    int32_t compositeId() const;
    // The ray through a window point of the layer's viewport: from the point unprojected at depth
    // 0.1 towards the one at 0.9, direction normalised. False without a usable camera.
    bool pickingRay(int32_t x, int32_t y, Platform::Vector3& origin, Platform::Vector3& direction);
    // "configure" of a bound service by the host, with a refresh of its tiles when `reset`.
    void reconfigureService(Map2D::IMap2DTileService& service, const Json::Value& params, bool reset,
                            Json::Value& results);

    // Update steps.
    void applyPendingReloads();
    void updateSubLayer(Map2D::IMap2DTileService& service, Platform::Camera& camera, Json::Value& callback);
    bool traverse(const Platform::Camera& camera, const Platform::Vector3& position, TileNode& node,
                  Map2D::IMap2DTileService& service, float priority);
    void refine(const Platform::Vector3& position, TileNode& node, Map2D::IMap2DTileService& service,
                int32_t childLevel, float priority);
    // On the globe, a picture tile draped over the map geometry whose mesh sags under the curved
    // earth by more than a pixel seen from the camera, above the level where the meshes follow
    // the heights at their own spacing: its ground needs finer tiles, past the pictures' deepest
    // level if need be (they show their deepest ancestor's part of its picture).
    bool needsFinerGround(const Platform::Camera& camera, const TileNode& node, Map2D::IMap2DTileService& service);
    TilePtr getOrCreateTile(const Map2D::TileEntry& key, Map2D::IMap2DTileService& service, const std::string& name);
    void collectDrawable(const TileNode& node, std::vector<TilePtr>& drawn);
    void pruneChildren(TileNode& node, Map2D::IMap2DTileService& service);
    void reportLoading(Map2D::IMap2DTileService& service, bool complete, Json::Value& callback);

    // Drawing resources.
    void createSharedTileMesh();
    void updateColorTable(Map2D::IMap2DTileService& service);
    void buildMarkerOverlays(const Compositing::LayerFrameContext& context);

    Compositing::CommandTable m_ownCommands;
    std::map<int32_t, ServiceTiles> m_serviceTiles;
    std::vector<BaseMapInputLayer*> m_inputLayers;
    Orvex::IProjection* m_projection = nullptr;
    std::mutex m_activeTilesMutex;
    std::vector<TilePtr> m_activeTiles;
    bool m_cameraMatricesSet = false;
    double m_projectionMatrix[16] = {};
    double m_viewMatrix[16] = {};
    int32_t m_matrixViewport[4] = {};
    std::vector<Map2D::IMap2DTileService*> m_services;
    uint64_t m_blendingTime = 500;
    int32_t m_inputType = 0;
    int32_t m_mapType = 0;
    int32_t m_nextServiceId = 0;
    bool m_servicesNeedSorting = false;
    std::mutex m_pendingMutex;
    bool m_pendingReloads = false;
    std::set<int32_t> m_reloadIds;
    std::set<int32_t> m_refreshIds;
    bool m_geocentric = false;
    Render::RenderCommand m_clearCommand;
    bool m_clearDepth = false;
    float m_resourcePriority = 1000000.0f;
    MapGeometry::IMapGeometryService* m_geometryLayer = nullptr;
    bool m_geometryChanged = false;
    int64_t m_lastGeometryChangeCount = 0;
    Foundation::SharedPtr<Render::MeshResource> m_sharedTileMesh;
    std::vector<MarkerOverlay> m_markerOverlays;
    // On the globe, once tiles are drawn: the caps of both poles, their rims at the map
    // geometry's heights there, measured again whenever the ground changes.
    void updatePoleCaps();
    std::unique_ptr<MapGeometry::PoleCap> m_poleCaps[2];
};

} // namespace Map
