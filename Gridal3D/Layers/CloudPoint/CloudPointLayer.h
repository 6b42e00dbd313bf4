// The layer type "CloudPoint": streams a point cloud from a point-cloud server and draws it.
// From the camera it asks the server which tiles a view needs (at most once every 4001 ms, only
// after the camera moved and once the previous answer is in), loads the tiles it has not cached,
// draws the loaded ones nearest first and a loaded coarser tile in place of one still loading.
// It answers heights and ray hits from the plane the server sends with each tile, and on
// command draws the points the server finds near a polyline.
#pragma once
#include "CloudPoint/CloudPointNode.h"
#include "CloudPoint/CloudPointTiles.h"
#include "Compositing/IBaseLayer.h"
#include "Services/IHeightSamplingService.h"
#include "Threading/Mutex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Render {
class RenderList;
}

namespace CloudPoint {

class CloudPointLayer : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    static constexpr const char* kTypeName = "CloudPoint";
    // Least time between two view queries.
    static constexpr int64_t kQueryIntervalMs = 4001;
    // The bytes all tiles of the layer may hold together: replies on their way, replies and
    // blocks being decoded, points waiting for upload and uploaded (about 30 tiles of the largest
    // size a reply may have); a tile past it is refused with a log line.
    static constexpr uint64_t kMaxTileBytes = 256ull * 1024 * 1024;
    // Tile replies asked for at once, over all views. Each tile reserves the most it may need
    // (the largest reply, its decoding and its points) before it is asked for, and holds its
    // count until it goes, so a server cannot make the tiles hold more than the budget.
    static constexpr size_t kMaxTilesLoading = 4;

    static Compositing::IBaseLayer* create(int32_t id);

    explicit CloudPointLayer(int32_t id);
    ~CloudPointLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;

    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override;
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                      Services::RayHit& hit) override;

    // Read by the tests.
    const std::string& baseUrl() const { return m_baseUrl; }
    const CloudPointQuery::Ptr& currentQuery() const { return m_currentQuery; }
    const std::vector<CloudPointNode::Ptr>& drawnList() const { return m_drawn; }
    const std::vector<CloudPointNode::Ptr>& activeList() const { return m_active; }
    const TileCache& tileCache() const { return m_cache; }
    const Foundation::SharedPtr<CloudPointTileIntersectData>& intersection() const { return m_intersection; }
    const std::shared_ptr<TileBudget>& tileBudget() const { return m_budget; }
    // Seconds a tile reply may take (CloudPointNode::kTimeLimitSeconds unless set; tests shorten it).
    void setTileTimeLimit(uint32_t seconds) { m_tileTimeLimit = seconds; }

private:
    bool launchQuery(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool launchCylinderIntersectQuery(const Json::Value& params, Json::Value& answer, Json::Value& results);

    int32_t ownerId() const;
    void sendViewQuery(const Platform::Camera& camera);
    void takeOver(const Platform::Camera& camera);
    // Asks for the listed tiles not asked for yet, in the view's order, within the limits above.
    void requestWithinBudget();
    // Lets go of the tiles that hold bytes and that the last view answer does not list (stand-ins
    // of earlier views, cached tiles), so that the listed ones can load; false when there are none.
    bool releaseUnlisted();
    void drawLoadedAncestors(const CloudPointNode& missing, Render::RenderList& list,
                             std::vector<const CloudPointTileData*>& drawn);
    void append(CloudPointTileData& tile, Render::RenderList& list, std::vector<const CloudPointTileData*>& drawn);
    static void cancel(const Foundation::SharedPtr<Resource::Handler>& handler);

    CloudPointQuery::Ptr m_currentQuery;
    CloudPointQuery::Ptr m_pendingQuery;
    // A failed query was dropped: the next one waits for the interval, moved or not.
    bool m_retryDue = false;
    // Guards the cache: other layers ask for ray hits through the height-sampling registry.
    Threading::Mutex m_cacheLock{1};
    TileCache m_cache;
    std::shared_ptr<TileBudget> m_budget = std::make_shared<TileBudget>(kMaxTileBytes);
    uint32_t m_tileTimeLimit = CloudPointNode::kTimeLimitSeconds;
    std::vector<CloudPointNode::Ptr> m_drawn;
    std::vector<CloudPointNode::Ptr> m_active;
    // Listed by the last view answer, not asked for yet.
    std::vector<CloudPointNode::Ptr> m_unrequested;
    // No server until "configure" names one.
    std::string m_baseUrl;
    Platform::Vector3 m_lastEye;
    Platform::Vector3 m_lastTarget;
    int64_t m_lastQueryTime = 0;
    Foundation::SharedPtr<CloudPointTileIntersectData> m_intersection;
};

} // namespace CloudPoint
