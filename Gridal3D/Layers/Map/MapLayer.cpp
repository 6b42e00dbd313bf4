// The generic map layer: construction, binding of services, input layers and map geometry as
// layers come and go, and the height and level services it offers.
#include "Map/MapLayer.h"
#include "MapGeometry/PoleCap.h"

#include "Compositing/Composite.h"
#include "Map/BaseMapInputLayer.h"
#include "Map2D/IMap2DTileService.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Orvex/IProjection.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Map {

// Intersects the parameter ranges in which the line is inside each pair of faces. Ranges 2 to 5 on
// x and 6 to 8 on y give entry 6 and exit 5, a miss. As `entry` starts at minus infinity, a box
// behind the origin passes too; `intersectRay` uses this only to skip meshes before the exact
// test.
bool rayMeetsBox(const Platform::Vector3& origin, const Platform::Vector3& direction, const double box[6])
{
    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {direction.x, direction.y, direction.z};
    double entry = -std::numeric_limits<double>::infinity();
    double exit = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        // Dividing by a zero component would give 0/0 for an origin on the box's face.
        if (d[axis] == 0.0) {
            if (o[axis] < box[axis] || o[axis] > box[axis + 3])
                return false;
            continue;
        }
        double t0 = (box[axis] - o[axis]) / d[axis];
        double t1 = (box[axis + 3] - o[axis]) / d[axis];
        // A negative direction reaches the far face first: from 10 with direction -1, the faces 2
        // and 5 give 8 and 5, which must be swapped before they narrow the range.
        if (t0 > t1)
            std::swap(t0, t1);
        entry = std::max(entry, t0);
        exit = std::min(exit, t1);
    }
    return entry <= exit;
}

// The projections are compared by address. When the transform fails the point keeps its old
// coordinates, and the caller is not told.
void convertPoint(Orvex::IProjection* from, Orvex::IProjection* to, Platform::Vector3& point)
{
    if (!from || !to || from == to)
        return;
    double p[3] = {point.x, point.y, point.z};
    if (from->transform(*to, p, 1, 1))
        point = {p[0], p[1], p[2]};
}

Compositing::IBaseLayer* MapLayer::create(int32_t id)
{
    return new MapLayer(id);
}

MapLayer::MapLayer(int32_t id) : IBaseLayer(id)
{
    categoryMask = 1;
    // Clears depth in every pass but the selection blur (256) and the screen-space overlay (512).
    m_clearCommand.code = Render::RenderCommand::ClearDepth;
    m_clearCommand.flags = 0;
    m_clearCommand.passMask = ~(256u | 512u);
}

// The marker overlays are copies of tile meshes and go before the tiles. Services, input layers
// and geometry are held as plain pointers and are not deleted here.
MapLayer::~MapLayer()
{
    m_markerOverlays.clear();
    m_sharedTileMesh.reset();
    {
        std::lock_guard<std::mutex> lock(m_activeTilesMutex);
        m_activeTiles.clear();
    }
    m_serviceTiles.clear();
    m_ownCommands.clear();
}

// The layer's own table is asked first, so an own command hides one of the same name in the base
// class.
bool MapLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                           Json::Value& results)
{
    if (m_ownCommands.contains(name))
        return m_ownCommands.call(name, params, answer, results);
    return IBaseLayer::callCommand(name, params, answer, results);
}

int32_t MapLayer::compositeId() const
{
    Compositing::Composite* composite = getComposite();
    return composite ? composite->getId() : 0;
}

void MapLayer::redraw()
{
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
}

// Collects the layers that were in the composite before this one; those that come later arrive
// through `onLayerAdded`. Without a composite there is nothing to bind and attaching still
// succeeds.
bool MapLayer::onAttached()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return true;
    const std::vector<Compositing::IBaseLayer*>& layers = composite->getAttachedLayers();
    const auto self = std::find(layers.begin(), layers.end(), this);

    // The nearest map geometry before the layer.
    for (auto it = self; it != layers.begin();) {
        // Stepping back before looking skips the layer itself. Should it not be in the list,
        // `self` is the end and the search covers all layers, starting with the last.
        --it;
        if (auto* geometry = dynamic_cast<MapGeometry::IMapGeometryService*>(*it)) {
            m_geometryLayer = geometry;
            break;
        }
    }
    // Runs from the last layer to the first, matching `bindService`, which puts a new service in
    // front: layers A, B, C give C, B, A, and a later D gives D, C, B, A.
    for (size_t i = layers.size(); i-- > 0;) {
        if (layers[i] == this)
            continue;
        if (auto* service = dynamic_cast<Map2D::IMap2DTileService*>(layers[i]))
            m_services.push_back(service);
    }
    for (Map2D::IMap2DTileService* service : m_services) {
        service->assignServiceId(m_nextServiceId);
        // Services made before the layer drape their tiles over the same geometry as later ones.
        if (m_geometryLayer)
            service->setMapGeometryService(m_geometryLayer);
    }
    for (size_t i = layers.size(); i-- > 0;) {
        if (layers[i] == this)
            continue;
        if (auto* input = dynamic_cast<BaseMapInputLayer*>(layers[i]))
            m_inputLayers.push_back(input);
    }
    return true;
}

// The geometry passed on may still be null; `onLayerAdded` hands it over once one appears. A
// height source changes the ground for the other services too, hence the reload of all tiles with
// -1. Sorting is only flagged here, so `drawOrder` is not up to date until `sortServices` has run.
void MapLayer::bindService(Map2D::IMap2DTileService* service)
{
    service->assignServiceId(m_nextServiceId);
    service->setMapType(m_mapType);
    service->setMapGeometryService(m_geometryLayer);
    m_services.insert(m_services.begin(), service);
    if (service->flags & Map2D::IMap2DTileService::FlagIsHeightmap)
        requestReload(-1);
    m_servicesNeedSorting = true;
}

// The casts are independent tests, as one object may play several roles. Geometry comes first so
// that a service bound in the same call already receives it. A further geometry is ignored while
// one is bound, and the searches keep a layer from being listed twice.
void MapLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    if (!layer || layer == this)
        return;
    if (!m_geometryLayer) {
        if (auto* geometry = dynamic_cast<MapGeometry::IMapGeometryService*>(layer)) {
            m_geometryLayer = geometry;
            for (Map2D::IMap2DTileService* service : m_services)
                service->setMapGeometryService(geometry);
        }
    }
    if (auto* service = dynamic_cast<Map2D::IMap2DTileService*>(layer)) {
        if (std::find(m_services.begin(), m_services.end(), service) == m_services.end())
            bindService(service);
    }
    if (auto* input = dynamic_cast<BaseMapInputLayer*>(layer)) {
        if (std::find(m_inputLayers.begin(), m_inputLayers.end(), input) == m_inputLayers.end())
            m_inputLayers.push_back(input);
    }
}

// The layer must still be a complete object during this call: it is cast to its interfaces and, as
// a service, asked for its ids and used for pruning.
void MapLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (!layer || layer == this)
        return;
    auto* service = dynamic_cast<Map2D::IMap2DTileService*>(layer);
    const auto bound = std::find(m_services.begin(), m_services.end(), service);
    if (service && bound != m_services.end()) {
        m_services.erase(bound);
        // The service is gone: its trees, tiles and textures go with it now (a reload of an
        // unbound id would never reach them, and their materials point into the service).
        std::vector<int32_t> ids;
        const int count = service->getSubLayerCount();
        for (int i = 0; i < count; ++i) {
            // `getServiceId` answers for the selected sub-layer, so each one is selected in turn
            // to collect all ids under which tiles may be stored.
            service->selectSubLayer(i);
            ids.push_back(service->getServiceId());
        }
        // A service without sub-layers still has tiles under its own id.
        if (ids.empty())
            ids.push_back(service->getServiceId());
        {
            // The lock covers only the change to the list that `intersectRay` walks, possibly on
            // another thread. It is released before the trees are pruned and before
            // `requestReload` takes its own mutex.
            std::lock_guard<std::mutex> lock(m_activeTilesMutex);
            m_activeTiles.erase(std::remove_if(m_activeTiles.begin(), m_activeTiles.end(),
                                               [&ids](const TilePtr& tile) {
                                                   return std::find(ids.begin(), ids.end(),
                                                                    tile->key.key.serviceId) != ids.end();
                                               }),
                                m_activeTiles.end());
        }
        // An overlay does not record which service its tile belongs to, so all of them are
        // dropped.
        m_markerOverlays.clear();
        for (int32_t id : ids) {
            auto found = m_serviceTiles.find(id);
            if (found == m_serviceTiles.end())
                continue;
            // Pruning needs both the tree and the service, so it comes before the entry is erased.
            pruneChildren(found->second.root, *service);
            m_serviceTiles.erase(found);
        }
        if (service->flags & Map2D::IMap2DTileService::FlagIsHeightmap)
            requestReload(-1);
        m_servicesNeedSorting = true;
    }
    if (auto* input = dynamic_cast<BaseMapInputLayer*>(layer))
        m_inputLayers.erase(std::remove(m_inputLayers.begin(), m_inputLayers.end(), input), m_inputLayers.end());
    if (auto* geometry = dynamic_cast<MapGeometry::IMapGeometryService*>(layer)) {
        if (geometry == m_geometryLayer) {
            // The place stays empty until `onLayerAdded` meets another geometry.
            m_geometryLayer = nullptr;
            for (Map2D::IMap2DTileService* bound : m_services) {
                // A service that meanwhile points to a different geometry keeps it.
                if (bound->mapGeometryService == geometry)
                    bound->setMapGeometryService(nullptr);
            }
        }
        requestReload(-1);
        redraw();
    }
}

// A null projection is ignored and the former one stays. A different one makes the existing tiles
// useless, as they were built in the old coordinates, so all are reloaded.
void MapLayer::setProjection(Orvex::IProjection* projection)
{
    if (!projection)
        return;
    if (projection != m_projection)
        requestReload(-1);
    m_projection = projection;
    // EPSG:4978 is the earth-centred WGS 84 system, in which positions are x, y, z from the
    // earth's centre rather than map coordinates.
    m_geocentric = projection->name == "EPSG:4978";
}

// The stable sort keeps services that compare equal in their former order, so they do not swap
// places from one sort to the next. Three services are numbered 1, 2, 3. The order also decides
// which service answers the level and resolution queries, since those ask the front one.
void MapLayer::sortServices()
{
    std::stable_sort(m_services.begin(), m_services.end(),
                     [](const Map2D::IMap2DTileService* a, const Map2D::IMap2DTileService* b) {
                         return IBaseLayer::sort(a, b);
                     });
    int32_t order = 1;
    for (Map2D::IMap2DTileService* service : m_services)
        service->drawOrder = order++;
    m_servicesNeedSorting = false;
}

void MapLayer::releaseResources()
{
    {
        std::lock_guard<std::mutex> lock(m_activeTilesMutex);
        m_activeTiles.clear();
    }
    m_inputLayers.clear();
    m_services.clear();
    m_markerOverlays.clear();
    // The handle may exist without data, so both are checked before the parts are cleared.
    if (m_sharedTileMesh && m_sharedTileMesh->data())
        m_sharedTileMesh->data()->parts.clear();
}

// Returns a copy made under the lock, so the caller can walk it without holding the mutex; the
// shared pointers keep those tiles alive meanwhile.
std::vector<MapLayer::TilePtr> MapLayer::activeTiles()
{
    std::lock_guard<std::mutex> lock(m_activeTilesMutex);
    return m_activeTiles;
}

// Only notes the wish. Ids are kept in a set, so several requests for the same service before the
// next update count once.
void MapLayer::requestReload(int32_t serviceId)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_reloadIds.insert(serviceId);
    m_pendingReloads = true;
}

// Shares the flag and mutex with `requestReload` but has its own set, so the update can tell the
// two kinds of request apart.
void MapLayer::requestRefresh(int32_t serviceId)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_refreshIds.insert(serviceId);
    m_pendingReloads = true;
}

bool MapLayer::sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample)
{
    if (!m_geometryLayer)
        return false;
    const int32_t level = m_geometryLayer->highestHeightLevel();
    Platform::Vector3 out = query;
    int32_t status = 0;
    if (!m_geometryLayer->sampleHeight(m_projection, level, query, out, status))
        return false;
    // Clamped before the cast: a level of -1 would otherwise turn into 4294967295. The geometry
    // itself is still asked with the unclamped level.
    sample.level = static_cast<uint32_t>(std::max(0, level));
    // The caller may leave `point` null when only the success and the level matter.
    if (sample.point)
        *sample.point = out;
    return true;
}

// `hit.distance` is also an input: the caller sets it to the farthest distance of interest. With
// 100 at the start and tiles hit at 40, 70 and 30, the first is taken, the second rejected and the
// third taken. Without a nearer hit `hit` stays untouched and the result is false.
bool MapLayer::intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                            Services::RayHit& hit)
{
    bool found = false;
    int32_t hitServiceId = 0;
    {
        std::lock_guard<std::mutex> lock(m_activeTilesMutex);
        for (const TilePtr& tile : m_activeTiles) {
            // Tiles without a mesh, or whose data is not in the active state, cannot be hit.
            if (!tile->renderable || !tile->data || tile->data->getState() != Resource::Handler::StateActive)
                continue;
            Render::RenderableMesh& mesh = *tile->renderable;
            const double box[6] = {mesh.boundsMin[0], mesh.boundsMin[1], mesh.boundsMin[2],
                                   mesh.boundsMax[0], mesh.boundsMax[1], mesh.boundsMax[2]};
            if (!rayMeetsBox(origin, direction, box))
                continue;
            const double o[3] = {origin.x, origin.y, origin.z};
            const double d[3] = {direction.x, direction.y, direction.z};
            double distance = hit.distance;
            double point[3] = {0.0, 0.0, 0.0};
            double normal[3] = {0.0, 0.0, 0.0};
            // The renderable answers only a hit strictly nearer than the distance it is given.
            if (mesh.intersect(o, d, distance, point, normal) < 0 || !(distance < hit.distance))
                continue;
            hit.hit = true;
            hit.distance = distance;
            hit.point = {point[0], point[1], point[2]};
            hit.normal = {normal[0], normal[1], normal[2]};
            hitServiceId = tile->key.key.serviceId;
            found = true;
        }
    }
    if (found) {
        for (Map2D::IMap2DTileService* service : m_services) {
            // The tile may carry the id of a sub-layer, so each service is asked whether the id is
            // one of its own instead of comparing a single id.
            if (service->ownsServiceId(hitServiceId))
                hit.layerId = service->getId();
        }
    }
    return found;
}

// The front service speaks for the whole map in this and the following queries, even when others
// have different level ranges.
int32_t MapLayer::getMinLevel()
{
    return m_services.empty() ? 0 : m_services.front()->getMinLod();
}

int32_t MapLayer::getMaxLevel()
{
    return m_services.empty() ? 0 : m_services.front()->getMaxLod();
}

double MapLayer::getResolution(int32_t level)
{
    return m_services.empty() ? 0.0 : m_services.front()->resolution(level);
}

int32_t MapLayer::getLevelForResolution(double resolution)
{
    return m_services.empty() ? 0 : m_services.front()->lodForResolution(resolution);
}

double MapLayer::getFinestResolution()
{
    return m_services.empty() ? 0.0 : m_services.front()->getMinResolution();
}

double MapLayer::getCoarsestResolution()
{
    // Together with the 0.0 of `getFinestResolution` this spans every positive resolution, so
    // limiting a value to the two has no effect while no service is bound.
    return m_services.empty() ? std::numeric_limits<double>::max() : m_services.front()->getMaxResolution();
}

} // namespace Map
