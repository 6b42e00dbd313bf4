// The 2D map layer's frame update: for every visible service and sub-layer it finds the part of
// the map the camera shows, picks the level, lists the tiles, obtains a query for each (at most
// the load budget of new ones a frame) and covers tiles that cannot be drawn yet with loaded
// ancestors and descendants. The result is the draw list, ordered by service, then by level.
#include "Map2D/Map2DLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Map2D/HostCamera.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Map2D/Map2DTileQuery.h"
#include "Orvex/IProjection.h"
#include "Orvex/RedrawRequests.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace Map2D {

namespace {

constexpr double kFloatMax = 3.4028234663852886e+38;
constexpr double kMinCoverage = 2.220446049250313e-16;
// The reload request bit that drops every tile of the service.
constexpr int32_t kReloadDropAll = 4;

struct Corners {
    double points[4][3];
};

void boundingBox(const Corners& corners, double box[4])
{
    box[0] = box[1] = kFloatMax;
    box[2] = box[3] = -kFloatMax;
    for (const auto& p : corners.points) {
        box[0] = std::min(box[0], p[0]);
        box[1] = std::min(box[1], p[1]);
        box[2] = std::max(box[2], p[0]);
        box[3] = std::max(box[3], p[1]);
    }
}

double diagonal(const double box[4])
{
    return std::sqrt((box[2] - box[0]) * (box[2] - box[0]) + (box[3] - box[1]) * (box[3] - box[1]));
}

// Why a tile's last load failed, in words a host may show.
std::string failureOf(const Resource::Handler& tile)
{
    std::string reason = tile.failedReason();
    if (!reason.empty())
        return reason;
    const int32_t status = tile.failedStatus.load();
    if (status != 0 && status != 200)
        return "the server answered HTTP " + std::to_string(status);
    // Refused at once for failing a moment ago (another pass asked for the same tile).
    reason = tile.earlierFailure();
    return reason.empty() ? "the tile could not be loaded" : reason;
}

bool isFailed(const Map2DTileQuery& query)
{
    return !query.tileData || query.tileData->getState() == Resource::Handler::StateFailed;
}

// A tile that is not ready holds its view back only while it may still load.
bool holdsViewBack(const Map2DTileQuery& query)
{
    const int32_t state = query.tileData ? query.tileData->getState() : Resource::Handler::StateFailed;
    return state != Resource::Handler::StateFailed && state != Resource::Handler::StateIdle;
}

// The tile one level up holding the entry's centre, with its bounds.
TileEntry parentEntry(IMap2DTileService& service, const TileEntry& entry)
{
    // The parent of a copy's tile is the copy of the world tile's parent.
    const int32_t copy = service.worldCopy(entry.key);
    Platform::TileKey own = entry.key;
    service.moveToWorldCopy(own, -copy);
    const Foundation::Vector2d centre{(own.bounds[0] + own.bounds[2]) * 0.5, (own.bounds[1] + own.bounds[3]) * 0.5};
    TileEntry parent;
    service.tileKeyForPosition(centre, entry.key.level - 1, parent.key);
    Foundation::Vector2d min;
    Foundation::Vector2d max;
    service.tileBounds(parent.key, min, max);
    parent.key.bounds[0] = min.x;
    parent.key.bounds[1] = min.y;
    parent.key.bounds[2] = max.x;
    parent.key.bounds[3] = max.y;
    service.moveToWorldCopy(parent.key, copy);
    parent.priority = entry.priority + 0.1f;
    return parent;
}

} // namespace

void Map2DLayer::update(Compositing::LayerFrameContext& context)
{
    if (m_camera && context.camera)
        m_camera->update(context);
    if (m_servicesNeedSorting)
        sortServices();
    if (context.rendererFlag)
        return;

    // Tiles this frame still wants get their priority back when they are listed again.
    for (const Foundation::SharedPtr<Map2DDrawTile>& tile : m_drawList)
        tile->setLoadPriority(0.0f);
    m_drawList.clear();

    // The budget counts the jobs in flight before this frame adds any.
    Compositing::Composite* composite = getComposite();
    const int32_t ownerId = composite ? composite->getId() : 0;
    int32_t jobs = 0;
    if (Foundation::SharedPtr<Resource::ResourceManager> resources = Resource::ResourceManager::instance())
        jobs = resources->jobCount(ownerId);
    m_loadBudget = m_tileLoadLimit - jobs;

    // Without waiting for a render system still to be built: the frame's render makes it then.
    if (!m_backgroundMesh && !Orvex::isRenderSystemLate())
        buildBackgroundMesh();
    if (!context.camera)
        return;
    Platform::Camera& camera = *context.camera;
    if (m_cameraMatricesSet) {
        applyHostViewport(camera, m_matrixViewport);
        for (int i = 0; i < 16; ++i) {
            camera.projectionMatrix.m[i] = m_projectionMatrix[i];
            camera.viewMatrix.m[i] = m_viewMatrix[i];
        }
        camera.update();
    }
    m_updatedViewProjection = camera.viewProjectionMatrix;
    m_visibleSetComplete = true;
    m_loadingTiles.clear();
    m_tilesUnasked = false;

    // The view's corners on the map plane (no perspective division: the map lies at z = 0).
    const double* m = camera.inverseViewProjectionMatrix.m;
    static const double kNdc[4][2] = {{-1.0, -1.0}, {1.0, -1.0}, {-1.0, 1.0}, {1.0, 1.0}};
    Corners corners;
    for (int i = 0; i < 4; ++i) {
        const double sx = kNdc[i][0];
        const double sy = kNdc[i][1];
        corners.points[i][0] = m[12] + sx * m[0] + sy * m[4];
        corners.points[i][1] = m[13] + sx * m[1] + sy * m[5];
        corners.points[i][2] = m[14] + sx * m[2] + sy * m[6];
    }
    double viewBox[4];
    boundingBox(corners, viewBox);
    const double viewDiagonal = diagonal(viewBox);

    if (m_services.empty())
        return;

    // By index: a service's sub-layer calls must not invalidate the walk.
    m_retryInMs = -1;
    // Each shown service's view this update, its sub-layers together (a failure first, then
    // tiles still to come): the host hears of the services whose view changed.
    std::map<int32_t, LoadingReport> seen;
    std::map<int32_t, std::string> names;
    for (size_t s = 0; s < m_services.size(); ++s) {
        IMap2DTileService* service = m_services[s];
        if (!service->isVisible())
            continue;
        for (int i = 0; i < service->getSubLayerCount(); ++i) {
            if (!service->selectSubLayer(i))
                continue;
            m_passComplete = true;
            m_passFailure.clear();
            m_passSeen = true;
            updatePass(*service, camera, &corners.points[0][0], viewDiagonal);
            if (!m_passSeen)
                continue;
            LoadingReport& report = seen[service->getId()];
            names[service->getId()] = service->getName();
            if (!m_passFailure.empty()) {
                if (report.state != Loading::Failed)
                    report = {Loading::Failed, m_passFailure};
            } else if (!m_passComplete && report.state != Loading::Failed) {
                report.state = Loading::InProgress;
            } else if (report.state == Loading::Unknown) {
                report.state = Loading::Complete;
            }
        }
    }
    reportLoading(seen, names);
    // A host that draws only when asked must still draw when a failed tile may be asked for
    // again, or the view would wait for an unrelated frame to recover.
    if (m_retryInMs >= 0)
        Orvex::requestRedrawAfter(ownerId, m_retryInMs);
}

void Map2DLayer::updatePass(IMap2DTileService& service, Platform::Camera& camera, const double* viewCorners,
                            double viewDiagonal)
{
    service.beginFrame();
    ServiceState& state = m_serviceStates[static_cast<uint32_t>(service.getServiceId())];

    if (!service.isExtentVisible(camera) || (service.getReloadRequest() & kReloadDropAll) != 0) {
        // Outside its extent the service shows nothing, as it should; a reload tells of its view
        // in the next update.
        m_passSeen = !service.isExtentVisible(camera);
        state.tileMap.clear();
        state.wantedList.clear();
        state.tileTree.clear();
        finishPass(service);
        return;
    }
    state.tileTree.sync(state.wantedList);

    Corners corners;
    std::copy(viewCorners, viewCorners + 12, &corners.points[0][0]);
    double coverage = 1.0;
    if (m_projection && service.projection && m_projection != service.projection) {
        const ExtentBox& extent = service.projectedExtent;
        for (auto& p : corners.points) {
            p[0] = std::min(std::max(p[0], extent.min[0]), extent.max[0]);
            p[1] = std::min(std::max(p[1], extent.min[1]), extent.max[1]);
        }
        if (viewDiagonal != 0.0) {
            double clamped[4];
            boundingBox(corners, clamped);
            coverage = std::min(1.0, diagonal(clamped) / viewDiagonal);
        }
        bool converted = true;
        for (auto& p : corners.points)
            converted = converted && m_projection->transform(*service.projection, p, 1, 1);
        // The view misses the service's extent, or lies where its projection is undefined: the
        // state stays as the last frame left it, and a pending reload waits.
        if (!converted || coverage < kMinCoverage) {
            m_passSeen = false;
            return;
        }
    }

    double box[4];
    boundingBox(corners, box);
    const double pixels = std::sqrt(static_cast<double>(camera.viewportWidth) * camera.viewportWidth +
                                    static_cast<double>(camera.viewportHeight) * camera.viewportHeight);
    const double resolution = pixels > 0.0 ? diagonal(box) / pixels / coverage : 0.0;

    m_tileKeys.clear();
    const int32_t lod = service.lodForResolution(resolution);
    const bool useParent = service.useParentTile();
    const bool useBorder = (service.flags & IMap2DTileService::FlagUseBorderTile) != 0;
    service.tilesForViewAcrossEdges(lod, box, m_tileKeys, useBorder && !useParent ? 1 : 0, m_visibleLoadPriority,
                                    m_hiddenLoadPriority);
    if (lod >= 3 && useParent)
        service.tilesForViewAcrossEdges(lod - 2, box, m_tileKeys, useBorder ? 1 : 0, m_visibleLoadPriority + 0.1f,
                             m_hiddenLoadPriority + 0.2f);

    const bool haveHoles = (service.flags & IMap2DTileService::FlagHaveHoles) != 0;
    TileQueryList fresh;
    fresh.reserve(state.wantedList.size());
    std::set<TileIdentity> handled;
    std::set<TileIdentity> substitutes;
    // Tiles of the view's level that do not show in full yet: only their ancestors are drawn.
    std::vector<Platform::TileKey> uncovered;
    // By index: a tile that can never load adds its parent to the list.
    for (size_t k = 0; k < m_tileKeys.size(); ++k) {
        const TileEntry entry = m_tileKeys[k];
        if (!handled.insert(TileIdentity::of(entry.key)).second)
            continue;
        const bool atLod = entry.key.level == lod;
        // The view is not complete while a tile standing in for a failed one still loads.
        const bool holdsView = atLod || substitutes.count(TileIdentity::of(entry.key)) != 0;
        Foundation::SharedPtr<Map2DTileQuery> query = acquireTileQuery(entry, service);
        if (atLod && !(query && query->isReady()))
            uncovered.push_back(entry.key);
        if (query) {
            fresh.push_back(query);
            query->setLoadPriority(entry.priority);
            if (query->isReady()) {
                query->lastFailure.clear();
                continue;
            }
            // A tile that failed or can never load does not hold the view's completion back.
            if (holdsView && holdsViewBack(*query)) {
                m_visibleSetComplete = false;
                m_passComplete = false;
                m_loadingTiles.push_back(TileIdentity::of(entry.key));
            }
            if (isFailed(*query) && haveHoles)
                continue;
            // A service with holes has none of them by failing; any other tile of the view's own
            // level its source failed to give is the host's to tell, also while it is asked for
            // again. A coarser stand-in that fails while the view's own tile loads is no failure
            // the view shows.
            if (query->tileData && query->tileData->getState() == Resource::Handler::StateFailed)
                query->lastFailure = failureOf(*query->tileData);
            if (atLod && m_passFailure.empty())
                m_passFailure = query->lastFailure;
        } else if (holdsView) {
            m_visibleSetComplete = false;
            m_passComplete = false;
            m_tilesUnasked = true;
        }

        TileTreeNode* ancestor = state.tileTree.findAncestor(entry.key);
        if (ancestor && ancestor->isRoot())
            ancestor = nullptr;
        // Past the deepest level the server has, neither the tile nor the parent pass's tiles
        // load: the next coarser tile is listed in its place, up to one that loads, which is
        // then drawn stretched as it is when zooming in level by level.
        if (query && isFailed(*query) && entry.key.level > service.getMinLod() &&
            !(ancestor && ancestor->query && ancestor->query->tileData && ancestor->query->tileData->isDisplayable())) {
            m_tileKeys.push_back(parentEntry(service, entry));
            substitutes.insert(TileIdentity::of(m_tileKeys.back().key));
        }
        if (atLod) {
            if (query)
                state.tileTree.collectFor(query, fresh, m_childLevelDifference);
            else if (ancestor)
                state.tileTree.collectFor(ancestor->query, fresh, m_childLevelDifference);
            else
                state.tileTree.collectDescendantsOf(entry.key, fresh, m_childLevelDifference);
        }
        if (ancestor && ancestor->query) {
            Map2DTileQuery& above = *ancestor->query;
            if (handled.insert(TileIdentity::of(above.key.key)).second) {
                if (above.tileData && above.tileData->isDisplayable()) {
                    above.showNow();
                    fresh.push_back(ancestor->query);
                } else {
                    // Not usable now; it may still be listed for itself later in the pass.
                    handled.erase(TileIdentity::of(above.key.key));
                }
            }
        }
    }

    state.tileMap.clear();
    for (const Foundation::SharedPtr<Map2DTileQuery>& query : fresh)
        state.tileMap.emplace(TileIdentity::of(query->key.key), query);
    if (service.useDepthTest) {
        std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
            return a->key.key.level > b->key.key.level;
        });
    } else {
        std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
            return a->key.key.level < b->key.key.level;
        });
    }
    // A coarser tile hidden under ready tiles would cost a screenful of fill for nothing: it stays
    // in the wanted list, loaded, and is drawn only where a tile of the view's level is not showing.
    for (const Foundation::SharedPtr<Map2DTileQuery>& query : fresh) {
        const Platform::TileKey& key = query->key.key;
        if (key.level >= lod || key.level < 0 ||
            std::any_of(uncovered.begin(), uncovered.end(),
                        [&key](const Platform::TileKey& tile) { return isTileAncestor(key, tile); }))
            m_drawList.push_back(query);
    }
    state.wantedList.swap(fresh);
    finishPass(service);
}

void Map2DLayer::reportLoading(const std::map<int32_t, LoadingReport>& seen, const std::map<int32_t, std::string>& names)
{
    Json::Value callback;
    for (const auto& [layerId, report] : seen) {
        LoadingReport& heard = m_loadingReports[layerId];
        if (heard.state == report.state && heard.reason == report.reason)
            continue;
        heard = report;
        const char* key = report.state == Loading::Failed       ? "loadingFailed"
                          : report.state == Loading::InProgress ? "loadingInProgress"
                                                                : "loadingComplete";
        Json::Value& entry = callback[key];
        entry["name"].append(names.at(layerId));
        entry["id"].append(layerId);
        if (report.state == Loading::Failed)
            entry["reason"].append(report.reason);
    }
    if (callback.isNull())
        return;
    callback["action"] = "loadingInformation";
    if (Compositing::Composite* composite = getComposite())
        composite->sendCallback(callback);
}

bool Map2DLayer::viewProgressed()
{
    if (m_tilesUnasked) {
        Compositing::Composite* composite = getComposite();
        Foundation::SharedPtr<Resource::ResourceManager> resources = Resource::ResourceManager::instance();
        if (resources && resources->jobCount(composite ? composite->getId() : 0) < m_tileLoadLimit)
            return true;
    }
    for (const TileIdentity& tile : m_loadingTiles) {
        auto state = m_serviceStates.find(tile.serviceId);
        if (state == m_serviceStates.end())
            return true;
        auto found = state->second.tileMap.find(tile);
        if (found == state->second.tileMap.end() || !holdsViewBack(*found->second) || found->second->isReady())
            return true;
    }
    return false;
}

void Map2DLayer::finishPass(IMap2DTileService& service)
{
    service.setReloadRequest(0);
    service.onReloadHandled();
}

Foundation::SharedPtr<Map2DTileQuery> Map2DLayer::acquireTileQuery(const TileEntry& entry, IMap2DTileService& service)
{
    ServiceState& state = m_serviceStates[static_cast<uint32_t>(service.getServiceId())];
    Compositing::Composite* composite = getComposite();
    const int32_t ownerId = composite ? composite->getId() : 0;
    const bool filtering = m_useFiltering && service.useFiltering;
    // New and resubmitted tiles share one draw order: the service's place, then the level.
    const uint32_t counter = static_cast<uint32_t>(std::max(m_serviceIdCounter, 1));
    const float drawOrder = static_cast<float>(static_cast<double>(static_cast<uint32_t>(service.drawOrder)) / counter +
                                               entry.key.level * 0.01);

    auto found = state.tileMap.find(TileIdentity::of(entry.key));
    if (found != state.tileMap.end()) {
        Foundation::SharedPtr<Map2DTileQuery> query = found->second;
        Map2DTileData* data = query->tileData.get();
        const bool refresh = data && data->refreshWanted.load() &&
                             data->getState() == Resource::Handler::StateActive && !data->reloading;
        // A failed tile is asked for again once the resource manager no longer refuses its URL,
        // so the view recovers from a server outage by itself.
        bool retry = false;
        if (data && data->getState() == Resource::Handler::StateFailed) {
            const int64_t now = Threading::getTimeMs();
            if (query->failedSince < 0 || now < query->failedSince)
                query->failedSince = now;
            retry = now - query->failedSince >= Resource::ResourceManager::kFailedUrlMemoryMs;
            if (!retry) {
                const int64_t wait = query->failedSince + Resource::ResourceManager::kFailedUrlMemoryMs - now;
                m_retryInMs = m_retryInMs < 0 ? wait : std::min(m_retryInMs, wait);
            }
        }
        if (service.getReloadRequest() != 0 || refresh || retry) {
            query->failedSince = -1;
            query->resubmit(ownerId, m_projection, &service, entry, static_cast<int64_t>(m_blendingTime), filtering,
                            service.useDepthTest, drawOrder);
        }
        return query;
    }
    if (m_loadBudget < 1)
        return Foundation::SharedPtr<Map2DTileQuery>();
    --m_loadBudget;
    return Foundation::SharedPtr<Map2DTileQuery>(new Map2DTileQuery(ownerId, m_projection, &service, entry,
                                                                    static_cast<int64_t>(m_blendingTime), filtering,
                                                                    service.useDepthTest, drawOrder));
}

} // namespace Map2D
