// The 3D terrain layer, layer types "Map3DTerrain" and "Map3D" (deprecated): the globe's ground
// drawn from prioritised tile sources. Its first "configure" builds the terrain walk over the
// source list; the update walks (at most every 100 ms, or at once when forced) and reports the
// sources' providers, the render hands the drawn tiles over, and other layers ask it for heights,
// ray hits, its level of detail and its tiles. A map geometry layer before it in the composite
// gives the 2D sources their ground.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Platform/Matrix4.h"
#include "Services/ICurrentLODService.h"
#include "Services/IGetActiveTilesServices.h"
#include "Services/IHeightSamplingService.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

namespace MapGeometry {
class IMapGeometryService;
class PoleCap;
}
class TileSourceList;

namespace Map3D {

class TerrainTraverse;

class Map3DTerrainLayer : public Compositing::IBaseLayer,
                          public Services::IHeightSamplingService,
                          public Services::ICurrentLODService,
                          public Services::IGetActiveTilesServices {
public:
    static constexpr const char* kTypeName = "Map3DTerrain";
    static constexpr const char* kShortTypeName = "Map3D";
    static constexpr int64_t kUpdateIntervalMs = 100;

    explicit Map3DTerrainLayer(int32_t id);
    ~Map3DTerrainLayer() override;
    static Compositing::IBaseLayer* create(int32_t id);

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void reset() override;
    // With true, tiles whose loading failed are tried again at the next walk.
    void refresh(bool retryFailed) override;
    bool onAttached() override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    // Until a walk for this camera and ground has drawn only ready tiles and changed nothing.
    bool refinesFurther(const Platform::Camera& camera) const override;

    // The services other layers use; before the first "configure" they answer 0, false, nothing.
    int32_t getCurrentLOD() override;
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override;
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                      Services::RayHit& hit) override;
    void getActiveTiles(std::set<uint64_t>& tiles, int32_t minLevel, int32_t maxLevel) override;
    void getActiveTiles(Services::TileKeySet& tiles, const Services::TileLevelMapping& mapping) override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addSources(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool updateSources(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getSources(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeSources(const Json::Value& params, Json::Value& answer, Json::Value& results);

    TerrainTraverse* traversal() const { return m_traversal.get(); }
    const Foundation::SharedPtr<TileSourceList>& sources() const { return m_sources; }
    MapGeometry::IMapGeometryService* geometryService() const { return m_geometryService; }
    Orvex::IProjection* projection() const { return m_projection; }

private:
    // The source commands' end: the walk's bookkeeping goes (the drawn set at the next frame)
    // and a frame is asked for.
    void sourcesChanged();
    void redraw();
    // Says once (a warning and a "loadingFailed" callback naming the map geometry) when the
    // ground's heights need a "Map" layer the composite does not have.
    void tellMissingMapLayer(Compositing::Composite& composite);

    Orvex::IProjection* m_projection = nullptr;
    Foundation::SharedPtr<TileSourceList> m_sources;
    Foundation::SharedPtr<TerrainTraverse> m_traversal;
    MapGeometry::IMapGeometryService* m_geometryService = nullptr;
    // Some tile of the last walk was still loading.
    bool m_loading = false;
    // On the globe, the caps of the poles the sources give no mesh for: their rims follow the
    // drawn tiles' ground, measured again once the tiles of a changed walk are all in.
    void updatePoleCaps(Compositing::Composite& composite, const Platform::Camera& camera);
    std::unique_ptr<MapGeometry::PoleCap> m_poleCaps[2];
    // The drawn tiles changed since the rims were last measured.
    bool m_poleCapsStale[2] = {true, true};
    // Some tile of the last walk is drawn (read by the drawing).
    std::atomic<bool> m_drawsGround{false};
    // The camera the last walk saw.
    Platform::Matrix4 m_walkedViewProjection;
    bool m_walked = false;
    // The ground's heights wait for a "Map" layer that the composite lacks, and it has been said.
    bool m_toldNoMapLayer = false;
};

} // namespace Map3D
