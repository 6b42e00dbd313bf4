// The generic map layer's frame update: for every visible service sub-layer a quadtree of tiles
// grows from the service's coarsest level towards the level the camera asks for. A node is
// refined only once all of its children have arrived or failed, so a parent stays on screen
// until its children can replace it; a failed child leaves its area empty. Progress goes to
// the host in one "loadingInformation" callback per frame.
#include "Map/MapLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Map/BaseMapInputLayer.h"
#include "Map2D/HostCamera.h"
#include "Map2D/IMap2DTileService.h"
#include "MapGeometry/IMapGeometryService.h"
#include "MapGeometry/PoleCap.h"
#include "OSGB/OSGBLoader.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"
#include "Resource/Handler.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

namespace Map {

namespace {

// Pending actions of a service: drop every tile, or load the same tiles again.
constexpr int32_t kActionReload = 4;
// The earth's equatorial radius, for the sag of a straight mesh edge under the curved ground.
constexpr double kEarthRadius = 6378137.0;
// Ground tiles are never refined past this level, whatever the heights' spacing.
constexpr int32_t kDeepestGroundLevel = 24;

// True both for a request still under way and for data that has arrived, so callers that need to
// tell the two apart test isLoaded() or isWaiting() as well. A tile without data, an idle one and
// a failed one all give false.
bool hasLiveHandler(const MapTile& tile)
{
    if (!tile.data)
        return false;
    const int32_t state = tile.data->getState();
    return state != Resource::Handler::StateIdle && state != Resource::Handler::StateFailed;
}

// Requested and not arrived, with nothing older to show meanwhile.
bool isWaiting(const MapTile& tile)
{
    // A tile that is loading again counts as not waiting because its old image can still be shown.
    // Idle and failed tiles are not waiting either, so one failed child can't hold its siblings
    // back.
    if (!tile.data || tile.loading)
        return false;
    const int32_t state = tile.data->getState();
    return state != Resource::Handler::StateIdle && state != Resource::Handler::StateActive &&
           state != Resource::Handler::StateFailed;
}

bool isWaiting(const MapLayer::TileNode& node)
{
    return node.tile && isWaiting(*node.tile);
}

// The load priority is left out of the comparison, so a tile asked for again with another urgency
// is still recognised.
bool sameTile(const Map2D::TileEntry& a, const Map2D::TileEntry& b)
{
    return a.key.key == b.key.key && a.key.serviceId == b.key.serviceId;
}

} // namespace

void MapLayer::update(Compositing::LayerFrameContext& context)
{
    if (context.rendererFlag)
        return;
    if (!m_sharedTileMesh)
        createSharedTileMesh();
    // Has to come before the services are walked: it sets prune flags on the roots and clears tile
    // lists, and traverse() and getOrCreateTile() act on both later in the same frame.
    if (m_pendingReloads)
        applyPendingReloads();
    {
        // The list is rebuilt every frame, one sub-layer at a time, and the lock is held only for
        // each single step. It is emptied before the camera check, so a frame without a camera
        // leaves no tiles active.
        std::lock_guard<std::mutex> lock(m_activeTilesMutex);
        m_activeTiles.clear();
    }
    if (m_servicesNeedSorting)
        sortServices();
    if (!context.camera)
        return;
    Platform::Camera& camera = *context.camera;
    if (m_cameraMatricesSet) {
        Map2D::applyHostViewport(camera, m_matrixViewport);
        // A camera given as matrices is always taken as orthographic.
        camera.setMatrices(m_projectionMatrix, m_viewMatrix, true);
    }

    Json::Value callback;
    m_geometryChanged = false;
    if (m_geometryLayer) {
        // Annotations and new heights both change the ground.
        const int64_t count = (static_cast<int64_t>(m_geometryLayer->elevationVersion()) << 32)
                              ^ static_cast<uint32_t>(m_geometryLayer->geometryVersion());
        m_geometryChanged = count != m_lastGeometryChangeCount;
        m_lastGeometryChangeCount = count;
    }

    for (Map2D::IMap2DTileService* service : m_services) {
        if (!service->isVisible())
            continue;
        if (service->colorTableChanged)
            updateColorTable(*service);
        // The tile records are keyed by getServiceId(), which is read after the sub-layer has been
        // selected, so the selection has to come first.
        for (int i = 0; i < service->getSubLayerCount(); ++i) {
            if (service->selectSubLayer(i))
                updateSubLayer(*service, camera, callback);
        }
    }

    buildMarkerOverlays(context);
    // Must follow the services' loop, because the caps are built only once that loop has put tiles
    // into m_activeTiles.
    updatePoleCaps();
    if (m_geometryChanged) {
        for (BaseMapInputLayer* input : m_inputLayers)
            input->requestHeightCheck();
        redraw();
    }
    // The value stays null unless reportLoading() saw a sub-layer change its loading state, so an
    // unchanged frame sends nothing.
    if (!callback.isNull()) {
        if (Compositing::Composite* composite = getComposite())
            composite->sendCallback(callback);
    }
}

// Builds both caps the first time a geocentric map has tiles to draw, and afterwards only
// refreshes their rim heights in frames where the ground changed. Testing m_poleCaps[0] is enough
// because one loop creates the two together.
void MapLayer::updatePoleCaps()
{
    if (!m_geocentric)
        return;
    bool drawn = false;
    {
        std::lock_guard<std::mutex> lock(m_activeTilesMutex);
        drawn = !m_activeTiles.empty();
    }
    if (!drawn || (m_poleCaps[0] && !m_geometryChanged))
        return;
    // The ground's heights just inside the tiles' last row and on the band's latitude (the
    // ellipsoid without a map geometry).
    const double half = 20037508.342789244;
    // The Mercator northing of the band's latitude: half / pi is the earth's radius, and pi / 360
    // halves the angle and turns it into radians in one step. A latitude of 45 degrees would give
    // 6378137 * ln(tan(67.5 degrees)), about 5621521 metres.
    const double bandY =
        half / M_PI * std::log(std::tan(M_PI / 4.0 + MapGeometry::PoleCap::kBandLatitude * M_PI / 360.0));
    for (int pole = 0; pole < 2; ++pole) {
        if (!m_poleCaps[pole])
            m_poleCaps[pole].reset(new MapGeometry::PoleCap(pole == 0));
        std::vector<double> heights[2];
        // The first row lies one metre inside the edge of the tiles, the second on the band. Both
        // are northern values, and their sign is turned for the second pole.
        const double rows[2] = {half - 1.0, bandY};
        for (int row = 0; row < 2; ++row) {
            std::vector<double> points(static_cast<size_t>(MapGeometry::PoleCap::kSamples) * 3, 0.0);
            for (int i = 0; i < MapGeometry::PoleCap::kSamples; ++i) {
                points[static_cast<size_t>(i) * 3] = MapGeometry::PoleCap::sampleLongitude(i) / 180.0 * half;
                points[static_cast<size_t>(i) * 3 + 1] = pole == 0 ? rows[row] : -rows[row];
            }
            // A sixteenth of the rim at a time: the map geometry answers points from the tiles of
            // a level fitting their spread, and the whole rim's spread (the world's width) fits
            // none, so it would answer nothing and leave the cap on the ellipsoid.
            constexpr int kChunk = MapGeometry::PoleCap::kSamples / 16;
            if (m_geometryLayer)
                for (int first = 0; first < MapGeometry::PoleCap::kSamples; first += kChunk)
                    m_geometryLayer->sampleHeights(m_geometryLayer->projection(),
                                                   points.data() + static_cast<size_t>(first) * 3, kChunk,
                                                   3 * sizeof(double));
            for (int i = 0; i < MapGeometry::PoleCap::kSamples; ++i)
                heights[row].push_back(points[static_cast<size_t>(i) * 3 + 2]);
        }
        m_poleCaps[pole]->setRimHeights(heights[0], heights[1]);
    }
}

// Runs one selected sub-layer through its frame: hand on reload requests, grow or prune the tree,
// gather what can be drawn, report progress and publish the tiles. The pending request is cleared
// at the end, whether or not the extent was in view.
void MapLayer::updateSubLayer(Map2D::IMap2DTileService& service, Platform::Camera& camera, Json::Value& callback)
{
    const int32_t action = service.getReloadRequest();
    if (action & kActionReload)
        requestReload(service.serviceId);
    else if (action != 0)
        requestRefresh(service.serviceId);
    service.beginFrame();
    ServiceTiles& record = m_serviceTiles[service.getServiceId()];
    if (service.isExtentVisible(camera)) {
        Platform::Vector3 position = camera.eye;
        convertPoint(m_projection, service.projection, position);
        const bool heightmap = (service.flags & Map2D::IMap2DTileService::FlagIsHeightmap) != 0;
        // Larger values load sooner, so height tiles go ahead of an image tile that is otherwise
        // equally urgent.
        const float priority = m_resourcePriority + (heightmap ? 1.0f : 0.0f);
        const bool complete = traverse(camera, position, record.root, service, priority);
        std::vector<TilePtr> drawn;
        drawn.reserve(record.tiles.size());
        // The root holds no tile of its own; its children are the coarsest level.
        for (const TileNode& child : record.root.children)
            collectDrawable(child, drawn);
        reportLoading(service, complete, callback);
        for (const TilePtr& tile : drawn)
            tile->update(&service);
        // Height tiles without geometry feed the terrain and are never drawn.
        if (!(heightmap && !(service.flags & Map2D::IMap2DTileService::FlagHaveGeometry))) {
            std::lock_guard<std::mutex> lock(m_activeTilesMutex);
            m_activeTiles.insert(m_activeTiles.end(), drawn.begin(), drawn.end());
        }
        // record.tiles holds the previous frame's drawn tiles until this point, and
        // getOrCreateTile() searches it during the traversal. Swapping earlier would lose tiles
        // that were pruned from the tree but can still be reused.
        record.tiles.swap(drawn);
    } else {
        // Only the drawn list goes. The tree below the root is kept and is used again when the
        // extent comes back into view.
        record.tiles.clear();
    }
    service.setReloadRequest(0);
    service.onReloadHandled();
}

// Reports changes only: loadingState 1 stands for loading and 2 for complete, and a sub-layer
// already in the matching state adds nothing.
void MapLayer::reportLoading(Map2D::IMap2DTileService& service, bool complete, Json::Value& callback)
{
    const char* key = nullptr;
    if (complete && service.loadingState != 2) {
        service.loadingState = 2;
        key = "loadingComplete";
    } else if (!complete && service.loadingState != 1) {
        service.loadingState = 1;
        key = "loadingInProgress";
    }
    if (!key)
        return;
    callback["action"] = "loadingInformation";
    // Names and ids are parallel arrays under each key, so several sub-layers share one message,
    // and a single frame can carry both keys if one sub-layer finishes while another starts.
    callback[key]["name"].append(service.getName());
    callback[key]["id"].append(service.getId());
}

// Returns true when nothing in this subtree is still on its way. It goes down one level per call,
// creating children where the camera wants more detail and dropping them where it doesn't.
bool MapLayer::traverse(const Platform::Camera& camera, const Platform::Vector3& position, TileNode& node,
                        Map2D::IMap2DTileService& service, float priority)
{
    // Done before anything else, so that the empty child list makes refine() build new children in
    // this same pass.
    if (node.flags & TileNode::kPruneRequest)
        pruneChildren(node, service);
    // A tile still on its way is not looked into any further. A failed one passes this test, since
    // its handler no longer counts as live.
    if (node.tile && !node.tile->isLoaded() && hasLiveHandler(*node.tile))
        return false;

    int32_t childLevel = service.getMinLod();
    if (node.tile) {
        const int32_t level = node.tile->key.key.level;
        if (level < 0)
            return true;
        if (level >= service.getMinLod()) {
            // The tile is fine enough, so its children go and it becomes a leaf. At level 12, a
            // wish for level 12 or less ends here, while a wish for 14 goes on to children of
            // level 13, which are asked the same question in turn.
            if (desiredLevel(camera, position, node, service) <= level && !needsFinerGround(camera, node, service)) {
                pruneChildren(node, service);
                return true;
            }
        }
        childLevel = level + 1;
    }
    // The service has no finer images beyond this point; only a ground mesh that is too coarse for
    // the curved earth lets the tree grow on.
    if (childLevel > service.getMaxLod() && !(node.tile && needsFinerGround(camera, node, service)))
        return true;
    if (node.children.empty())
        refine(position, node, service, childLevel, priority);

    bool settled = true;
    for (TileNode& child : node.children) {
        MapTile& tile = *child.tile;
        const bool job = tile.loadJobFlag();
        const bool geometry = tile.isGeometryPending();
        // A flagged job is loaded again as soon as the tile is ready and idle. A tile that only
        // lacks its ground is tried again just in frames where the ground changed, as another
        // attempt on the same ground would be repeated every frame.
        if ((job || geometry) && tile.isReady() && !tile.isLoading() && (job || (geometry && m_geometryChanged)))
            tile.reload(compositeId(), &service, tile.key);
        settled = settled && !isWaiting(child);
    }
    // While one sibling is waiting, none of them is refined, so requests for the next level start
    // only after this level has settled.
    if (!settled)
        return false;
    bool complete = true;
    for (TileNode& child : node.children)
        complete = traverse(camera, position, child, service, priority) && complete;
    return complete;
}

// Fills the node's children from one of three sources: the list in the tile's own file, four
// computed quarters past the service's deepest level, or the service's own tiling of the area. If
// nothing is found the list stays empty, and the next traversal that gets here tries again.
void MapLayer::refine(const Platform::Vector3& position, TileNode& node, Map2D::IMap2DTileService& service,
                      int32_t childLevel, float priority)
{
    if (node.tile && node.tile->hasExplicitChildren()) {
        // The tile's file names its children, with their boxes; a tile without any is a leaf.
        std::vector<OSGB::ChildRecord> records;
        const double eye[3] = {position.x, position.y, position.z};
        if (!node.tile->getChildren(records, eye, priority))
            return;
        node.children.reserve(records.size());
        for (const OSGB::ChildRecord& record : records) {
            TileNode child;
            child.tile = getOrCreateTile(Map2D::TileEntry{record.key, record.priority}, service, record.fileName);
            if (!child.tile)
                continue;
            child.tile->name = record.fileName;
            std::copy(record.boxMin, record.boxMin + 3, child.tile->box);
            std::copy(record.boxMax, record.boxMax + 3, child.tile->box + 3);
            // Makes desiredLevel() measure against the box from the file instead of the key's
            // bounds.
            child.tile->hasBox = true;
            node.children.push_back(std::move(child));
        }
        return;
    }
    double area[4];
    if (!node.tile) {
        area[0] = service.maxExtent.min[0];
        area[1] = service.maxExtent.min[1];
        area[2] = service.maxExtent.max[0];
        area[3] = service.maxExtent.max[1];
    } else {
        // Shrunk a little, so that neighbours that only touch an edge are not children.
        const double* bounds = node.tile->key.key.bounds;
        // Scales with the tile: one of 300 by 400 units has a diagonal of 500 and is shrunk by
        // 0.05 on each side.
        const double inset = 0.0001 * std::hypot(bounds[2] - bounds[0], bounds[3] - bounds[1]);
        area[0] = bounds[0] + inset;
        area[1] = bounds[1] + inset;
        area[2] = bounds[2] - inset;
        area[3] = bounds[3] - inset;
    }
    Map2D::TileList keys;
    if (childLevel > service.getMaxLod() && node.tile) {
        // Past the service's levels, which it does not address: the four quarters of the tile,
        // column 2x (west) or 2x + 1 and row 2y or 2y + 1 (north), so that shifting a key back
        // gives its ancestor's at any depth.
        const Platform::TileKey& parent = node.tile->key.key;
        const double halfWidth = 0.5 * (parent.bounds[2] - parent.bounds[0]);
        const double halfHeight = 0.5 * (parent.bounds[3] - parent.bounds[1]);
        for (int quarter = 0; quarter < 4; ++quarter) {
            // Bit 0 of the counter picks east, bit 1 north. For a parent at column 5, row 3,
            // quarter 3 becomes column 11, row 7, and halving those gives 5 and 3 again.
            const int east = quarter & 1, north = quarter >> 1;
            Map2D::TileEntry entry;
            entry.key.set(parent.x * 2 + east, parent.y * 2 + north, childLevel, service.getServiceId());
            entry.key.bounds[0] = parent.bounds[0] + east * halfWidth;
            entry.key.bounds[1] = parent.bounds[1] + north * halfHeight;
            entry.key.bounds[2] = entry.key.bounds[0] + halfWidth;
            entry.key.bounds[3] = entry.key.bounds[1] + halfHeight;
            entry.priority = priority;
            keys.push_back(entry);
        }
    } else {
        service.tilesForView(childLevel, area, keys, 0, priority, 1.0f);
    }
    node.children.reserve(keys.size());
    for (Map2D::TileEntry& entry : keys) {
        const double* b = entry.key.bounds;
        const double dx = position.x < b[0] ? b[0] - position.x : (position.x > b[2] ? position.x - b[2] : 0.0);
        const double dy = position.y < b[1] ? b[1] - position.y : (position.y > b[3] ? position.y - b[3] : 0.0);
        // Distance from the camera to the tile's rectangle in the service's units, 0 when the
        // camera is over it. The bonus is 100 / d, so 50 units away adds 2; within one unit it
        // stays at 100, which also avoids a division by zero.
        const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        // Nearer tiles load first.
        entry.priority += d > 1.0f ? 100.0f / d : 100.0f;
        TileNode child;
        child.tile = getOrCreateTile(entry, service, std::string());
        if (child.tile)
            node.children.push_back(std::move(child));
    }
}

// Asks whether a flat mesh edge would visibly cut through the curved ground. With a side of 16000
// m and 16 subdivisions the edge is 1000 m and sags about 0.02 m. At a pixelSize of 0.001 that
// exceeds a pixel from 10 m away (0.01 m) but not from 100 m (0.1 m).
bool MapLayer::needsFinerGround(const Platform::Camera& camera, const TileNode& node,
                                Map2D::IMap2DTileService& service)
{
    MapGeometry::IMapGeometryService* geometry = service.mapGeometryService;
    Compositing::Composite* composite = getComposite();
    if (!geometry || !node.tile || !composite || !composite->isGeocentric() || camera.isOrthographic() ||
        (service.flags & Map2D::IMap2DTileService::FlagIsHeightmap) || !dynamic_cast<MapTileRaster*>(node.tile.get()))
        return false;
    const int32_t level = node.tile->key.key.level;
    // This limit is what ends the refinement when the eye is inside the box, where the distance
    // and so the pixel size are 0 and every sag looks too large.
    if (level >= std::min(geometry->groundLevel(), kDeepestGroundLevel))
        return false;
    double box[6];
    if (!node.tile->getBounds(box))
        return false;
    // The mesh's widest edge: the box's longest side over the fewest vertices a mesh has.
    const double side = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
    const double edge = side / std::max(geometry->minSubdivision.load(), 1);
    const double sag = edge * edge / (8.0 * kEarthRadius);
    double nearest[3];
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    for (int axis = 0; axis < 3; ++axis)
        nearest[axis] = std::min(std::max(eye[axis], box[axis]), box[axis + 3]);
    const double distance = std::hypot(eye[0] - nearest[0], eye[1] - nearest[1], eye[2] - nearest[2]);
    const double pixel = distance * camera.pixelSize;
    return std::isfinite(sag) && std::isfinite(pixel) && sag > pixel;
}

// Reuses a tile drawn in the previous frame if it has the same key, and otherwise requests a new
// one. Tiles of levels that are only passed through have no request behind them, so they neither
// wait nor get drawn.
MapLayer::TilePtr MapLayer::getOrCreateTile(const Map2D::TileEntry& key, Map2D::IMap2DTileService& service,
                                            const std::string& name)
{
    ServiceTiles& record = m_serviceTiles[service.getServiceId()];
    TilePtr candidate;
    for (const TilePtr& tile : record.tiles) {
        if (sameTile(tile->key, key)) {
            candidate = tile;
            break;
        }
    }
    // Levels under the service's first shown level are only passed through: never requested.
    if (key.key.level >= 1 && key.key.level < service.minDisplayLod)
        return TilePtr(new MapTile(compositeId(), key));
    // The blending time is capped before the cast, as a value above INT64_MAX would turn negative.
    if (!candidate)
        return MapTile::create(compositeId(), &service, key, static_cast<int64_t>(std::min<uint64_t>(
                                                                  m_blendingTime, static_cast<uint64_t>(INT64_MAX))),
                               service.useFiltering, name);
    if (candidate->data && candidate->data->getState() == Resource::Handler::StateIdle)
        candidate->reload(compositeId(), &service, key);
    return candidate;
}

// Picks the tiles that cover the node's area without mixing levels on the same spot. With three
// children arrived and one waiting, the parent is drawn alone; if the fourth has failed, the three
// are drawn.
void MapLayer::collectDrawable(const TileNode& node, std::vector<TilePtr>& drawn)
{
    if (isWaiting(node))
        return;
    if (node.children.empty()) {
        if (node.tile && hasLiveHandler(*node.tile))
            drawn.push_back(node.tile);
        return;
    }
    const bool childWaiting = std::any_of(node.children.begin(), node.children.end(),
                                          [](const TileNode& child) { return isWaiting(child); });
    // A node with nothing to show itself, such as the root or a level only passed through, can't
    // stand in for its children, so those that have arrived are gathered one by one.
    if (childWaiting && node.tile && hasLiveHandler(*node.tile)) {
        drawn.push_back(node.tile);
        return;
    }
    for (const TileNode& child : node.children)
        collectDrawable(child, drawn);
}

void MapLayer::pruneChildren(TileNode& node, Map2D::IMap2DTileService& service)
{
    for (TileNode& child : node.children) {
        // Elevation is detached while the node still holds its tile. The tile itself may live on
        // in the drawn list after the node is gone.
        if (child.tile)
            child.tile->detachElevation(&service);
        pruneChildren(child, service);
    }
    node.children.clear();
    node.flags &= ~TileNode::kPruneRequest;
}

// Finds the point of the tile nearest to the camera and turns the size of a pixel there into a
// level. The position comes in the service's projection, while the camera and the bounding box are
// in the layer's.
int32_t MapLayer::desiredLevel(const Platform::Camera& camera, const Platform::Vector3& position, const TileNode& node,
                               Map2D::IMap2DTileService& service)
{
    MapTile& tile = *node.tile;
    if (tile.hasBox)
        return desiredLevelInBox(camera, tile, service);
    const double* bounds = tile.key.key.bounds;
    Platform::Vector3 nearest{std::min(std::max(position.x, bounds[0]), bounds[2]),
                              std::min(std::max(position.y, bounds[1]), bounds[3]), 0.0};
    const bool geographic = service.projection && service.projection->geographic;
    const double f = geographic ? kMetresPerDegree : 1.0;
    const double dx = (position.x - nearest.x) * f;
    const double dy = (position.y - nearest.y) * f;
    const double h = position.z;
    const double a = (service.flags & Map2D::IMap2DTileService::FlagDegreeScaling) ? f : 1.0;

    double box[6];
    bool haveBox = tile.getBounds(box);
    if (!haveBox && m_geometryLayer) {
        Platform::Vector3 ground = nearest;
        int32_t status = 0;
        if (m_geometryLayer->sampleHeight(service.projection, m_geometryLayer->highestHeightLevel(), nearest, ground,
                                          status))
            nearest.z = ground.z;
        // The key's bounds are in the service's projection; the box comes back in the layer's.
        haveBox = m_geometryLayer->getTileBoundingBoxIn(service.projection, tile.key.key, box, 0.0) == 1;
    }
    // The coarsest level makes traverse() drop the children of a tile out of view. A tile for
    // which no box could be found is never culled here.
    if (haveBox && !camera.isBoxVisible(box))
        return service.getMinLod();
    // The factor grows as the view flattens, so distant tiles settle for less detail: the tangent
    // is the horizontal distance over the height. With 400 across and 300 up it is 4 / 3, which
    // makes b about 2.32.
    double b = 0.99;
    if (service.flags & Map2D::IMap2DTileService::FlagLodUsingAngle) {
        const double distance = std::sqrt(dx * dx + dy * dy + h * h);
        // Straight above the tile (or on it) the angle adds nothing.
        if (distance > 0.0)
            b = std::tan(std::acos(std::min(1.0, std::fabs(h) / distance))) + 0.99;
    }
    // Converted only now, because the height and box lookups above need the point in the service's
    // projection and the distance to the eye is measured in the layer's.
    convertPoint(service.projection, m_projection, nearest);
    return levelForPixelAt(camera, nearest, a, b, service);
}

int32_t MapLayer::desiredLevelInBox(const Platform::Camera& camera, const MapTile& tile,
                                    Map2D::IMap2DTileService& service)
{
    if (!camera.isBoxVisible(tile.box))
        return service.getMinLod();
    // The box comes from the file, in the layer's frame; an empty one has no nearest point.
    Platform::Vector3 nearest = camera.eye;
    double* axes[3] = {&nearest.x, &nearest.y, &nearest.z};
    // Clamps the eye to the box axis by axis. An axis whose minimum exceeds its maximum keeps the
    // eye's coordinate and so adds nothing to the distance.
    for (int axis = 0; axis < 3; ++axis) {
        if (tile.box[axis] <= tile.box[axis + 3])
            *axes[axis] = std::min(std::max(*axes[axis], tile.box[axis]), tile.box[axis + 3]);
    }
    return levelForPixelAt(camera, nearest, 1.0, 0.99, service);
}

// Works out the ground units per pixel and asks the service for the fitting level. An orthographic
// view of 4000 by 3000 units on 800 by 600 pixels gives 5000 / 1000 = 5 everywhere; in
// perspective, 2000 units away at a pixelSize of 0.001 gives 2.
int32_t MapLayer::levelForPixelAt(const Platform::Camera& camera, const Platform::Vector3& nearest, double a, double b,
                                  Map2D::IMap2DTileService& service)
{
    double size;
    if (camera.isOrthographic()) {
        size = std::hypot(camera.orthoSize[0], camera.orthoSize[1]) /
               std::hypot(static_cast<double>(camera.viewportWidth), static_cast<double>(camera.viewportHeight));
    } else {
        const Platform::Vector3 offset = camera.eye - nearest;
        size = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z) * camera.pixelSize;
    }
    const double resolution = b * size / a * static_cast<double>(service.lodFactor);
    // A degenerate camera asks for no detail rather than the finest.
    if (!std::isfinite(resolution))
        return service.getMinLod();
    service.currentLevel = 0;
    return service.lodForResolution(resolution);
}

// Carries out the collected requests under one lock, from reading the ids to clearing them, so
// that none added under the same lock falls in between. Ids that match no current service are
// skipped.
void MapLayer::applyPendingReloads()
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    std::map<int32_t, Map2D::IMap2DTileService*> byId;
    for (Map2D::IMap2DTileService* service : m_services)
        byId[service->serviceId] = service;

    for (int32_t id : m_reloadIds) {
        // The id -1 drops the records of all services, which leaves nothing for the other reload
        // ids to do.
        if (id == -1) {
            m_serviceTiles.clear();
            break;
        }
        auto found = byId.find(id);
        if (found == byId.end())
            continue;
        Map2D::IMap2DTileService& service = *found->second;
        for (int i = 0; i < service.getSubLayerCount(); ++i) {
            service.selectSubLayer(i);
            ServiceTiles& record = m_serviceTiles[service.getServiceId()];
            // With the drawn list emptied, getOrCreateTile() finds nothing to reuse and the tiles
            // are requested anew. The tree itself is only marked, and traverse() prunes it when it
            // next reaches the root.
            record.tiles.clear();
            record.root.flags |= TileNode::kPruneRequest;
        }
    }
    for (int32_t id : m_refreshIds) {
        auto found = byId.find(id);
        if (found == byId.end())
            continue;
        Map2D::IMap2DTileService& service = *found->second;
        m_serviceTiles[id].root.flags |= TileNode::kPruneRequest;
        for (int i = 0; i < service.getSubLayerCount(); ++i) {
            service.selectSubLayer(i);
            ServiceTiles& record = m_serviceTiles[service.getServiceId()];
            record.root.flags |= TileNode::kPruneRequest;
            // A hidden service has nothing on screen to bridge, so its tiles are let go instead of
            // being loaded again.
            if (!service.isVisible()) {
                record.tiles.clear();
                continue;
            }
            // The same tiles load again and show their old images meanwhile.
            record.tiles.erase(std::remove_if(record.tiles.begin(), record.tiles.end(),
                                              [](const TilePtr& tile) { return !tile->data; }),
                               record.tiles.end());
            // The tree is marked for pruning, but these tiles stay in the list, where
            // getOrCreateTile() finds them as the tree grows back.
            for (const TilePtr& tile : record.tiles)
                tile->reload(compositeId(), &service, tile->key);
        }
    }
    m_reloadIds.clear();
    m_refreshIds.clear();
    m_pendingReloads = false;
}

} // namespace Map
