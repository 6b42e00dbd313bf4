// The map geometry layer, layer types "MapGeometry", "GenericMapGeometryLayer" and
// "GenericMapGeometry": the terrain geometry of a composite, taking its heights from the
// composite's height-map tile services (its height sources). The map layer loads their tiles and
// hands each decoded tile here; from them the layer builds tile meshes (kept in a cache), samples
// heights, answers tile boxes and area readiness. It also owns the "annotate" command.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/Bitmap.h"
#include "MapGeometry/IMapGeometryService.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace Map2D {
class IMap2DTileService;
}

namespace MapGeometry {

class MapGeometryLayer : public Compositing::IBaseLayer, public IMapGeometryService {
public:
    static constexpr size_t kCacheCapacity = 1000;

    explicit MapGeometryLayer(int32_t id);
    ~MapGeometryLayer() override;
    static Compositing::IBaseLayer* create(int32_t id);

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    // A height source whose scale or offset changed makes every built mesh stale.
    void update(Compositing::LayerFrameContext& context) override;
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    // The composite's projection becomes the target; built meshes are forgotten.
    void setProjection(Orvex::IProjection* projection) override;

    // The tile consumers' side.
    int32_t highestHeightLevel() const override { return maxSourceLevel.load(); }
    int32_t groundLevel() const override;
    bool sampleHeight(Orvex::IProjection* projection, int32_t level, const Platform::Vector3& in,
                      Platform::Vector3& out, int32_t& usedLevel) override;
    bool sampleHeights(Orvex::IProjection* projection, double* points, int32_t count, int32_t stride) override;
    bool requestArea(Orvex::IProjection* projection, const double box[6]) override;
    int32_t getTileBoundingBoxIn(Orvex::IProjection* projection, const Platform::TileKey& key, double box[6],
                                 double height) override;
    Orvex::IProjection* geometryProjection() const override { return targetProjection(); }
    int32_t geometryVersion() const override { return annotationGeneration(); }
    int32_t elevationVersion() const override { return elevationGeneration(); }
    bool buildTileGeometry(const Platform::TileKey& key, Orvex::IProjection* projection, double height,
                           TileGeometry& out) override;
    using IMapGeometryService::applyAnnotations;
    bool applyAnnotations(TileGeometry& mesh) override;
    using IMapGeometryService::addElevationData;
    void addElevationData(const Platform::TileKey& key, const Foundation::Bitmap& heights,
                          const std::atomic<bool>* withdrawn) override;
    void removeElevationData(const Platform::TileKey& key) override;

    // The request's mesh (from the cache when it holds it); false on a projection failure.
    bool buildTileGeometry(const TileGeometryRequest& request, TileGeometry& mesh);
    // The box of the tile's terrain, the bounds taken in the service projection; always true.
    bool getTileBoundingBox(const TileGeometryRequest& request, double box[6]);

    // A tile service configured as a height map becomes a height source; false for anything else.
    bool addHeightSource(Compositing::IBaseLayer* layer);
    bool removeHeightSource(Compositing::IBaseLayer* layer);

    // "annotate": presses one bump or dent into the meshes.
    bool annotate(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Whether the tile's mesh is in the cache.
    bool isCached(const Platform::TileKey& key);

protected:
    bool buildRequest(const TileGeometryRequest& request, TileGeometry& mesh) override;
    bool geocentric() const override;

private:
    using Identity = std::pair<uint64_t, int32_t>;
    using Heights = std::shared_ptr<const Foundation::Bitmap>;
    struct LocalTile;
    class HeightTable;

    static Identity identity(const Platform::TileKey& key) { return {key.key, key.serviceId}; }
    bool findCached(const Platform::TileKey& key, TileGeometry* copy, double box[6]);
    // The box of a tile's terrain from its bounds in `from`: corners at the low and high heights,
    // or, for the coarsest levels, a grid of points at the coarse height.
    void terrainBox(const Platform::TileKey& key, Orvex::IProjection* from, double low, double high, double coarse,
                    double box[6]) const;
    void storeCached(const TileGeometry& mesh);
    void clearCache();
    void recomputeMaxLevel();
    Heights heightsOf(const Platform::TileKey& key, bool& registered);
    // The level at which `source` covers the box (min x, min y, max x, max y, its projection).
    static bool sourceLevel(Map2D::IMap2DTileService& source, const double box[4], int32_t& level);
    // Fills the samples `source` can give, from level L down; answers whether the source had
    // finished loading. `allDone` tells whether every sample got a height.
    bool heightsFromSource(Map2D::IMap2DTileService& source, Orvex::IProjection* from, Orvex::IProjection* to,
                           const double box[4], int32_t level, std::vector<GridSample>& samples,
                           double* minimumHeight, bool& allDone);

    // The height scale and offset of every source as the meshes were last built with them.
    std::vector<std::pair<double, double>> m_heightSettings;
    Compositing::CommandTable m_ownCommands;
    std::mutex m_elevationMutex;
    std::map<Identity, Heights> m_elevation;
    mutable std::shared_mutex m_sourceLock;
    std::vector<Map2D::IMap2DTileService*> m_sources;
    std::mutex m_cacheMutex;
    std::list<std::pair<Identity, std::shared_ptr<const TileGeometry>>> m_recency;
    std::map<Identity, decltype(m_recency)::iterator> m_cache;
};

} // namespace MapGeometry
