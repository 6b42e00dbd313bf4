// The point-cloud layer: view queries, tile take-over, drawing with coarser stand-ins, ray hits
// and the cylinder intersection query.
#include "CloudPoint/CloudPointLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/NumberRange.h"
#include "Compositing/ParameterReader.h"
#include "Orvex/EngineServices.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace CloudPoint {

namespace {

// Streams tiles in a loop spread over update() and render(). update() decides when to ask the
// server which tiles the view needs; render() takes the finished answer into the cache, asks for
// tiles as the budget allows and fills the render list from m_drawn. m_pendingQuery carries an
// answer from one to the other and is dropped once taken over, while m_currentQuery stays to pace
// the next query. The cache also serves ray hits and heights to other layers, so it is used under
// m_cacheLock.
std::string prototypeOf(const char* command)
{
    return std::string("bool CloudPoint::CloudPointLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

int64_t now() { return Orvex::engineServices().frameTimeMs(); }

double distanceBetween(const Platform::Vector3& a, const Platform::Vector3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Subtracts the smaller from the larger, since the unsigned result would wrap otherwise: levels 3
// and 5 give 2 in either order.
uint32_t levelDistance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// True when `inner`'s x, y and z shifted down by `bits` are `outer`'s.
bool liesInside(const CloudPointTileKey& inner, const CloudPointTileKey& outer, uint32_t bits)
{
    return shiftDown(inner.x, bits) == outer.x && shiftDown(inner.y, bits) == outer.y &&
           shiftDown(inner.z, bits) == outer.z;
}

// Where the ray meets the tile's plane inside the tile's box (x and y), if it does.
bool hitTile(const CloudPointTileData& tile, const Platform::Vector3& origin, const Platform::Vector3& direction,
             Platform::Vector3& hit)
{
    const double from[3] = {origin.x, origin.y, origin.z};
    const double along[3] = {direction.x, direction.y, direction.z};
    double tNear = -std::numeric_limits<double>::infinity();
    double tFar = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        // A zero direction component divides to infinities. With the origin strictly between the
        // two faces they have opposite signs and leave the interval alone; with it outside they
        // share a sign and the ray misses. sampleHeight() relies on this, since its ray has x and
        // y of 0.
        const double t1 = (tile.box[axis] - from[axis]) / along[axis];
        const double t2 = (tile.box[axis + 3] - from[axis]) / along[axis];
        tNear = std::max(tNear, std::min(t1, t2));
        tFar = std::min(tFar, std::max(t1, t2));
    }
    // The ray is inside the box only where the intervals of all three axes overlap. Entering x at
    // 5 after leaving y at 3 is a miss.
    if (tNear > tFar)
        return false;
    const double* n = tile.planeNormal;
    const double w = n[0] * along[0] + n[1] * along[1] + n[2] * along[2];
    if (std::fabs(w) < double(1e-8f))
        return false;
    // Solves dot(n, p) + planeOffset = 0 for the point at t along the ray; the check above rules
    // out a ray almost parallel to the plane.
    const double t = (-(n[0] * from[0] + n[1] * from[1] + n[2] * from[2]) - tile.planeOffset) / w;
    // Written as a negation so that a NaN is rejected along with hits behind the origin.
    if (!(t >= 0.0))
        return false;
    hit = Platform::Vector3{from[0] + t * along[0], from[1] + t * along[1], from[2] + t * along[2]};
    return tile.box[0] <= hit.x && hit.x <= tile.box[3] && tile.box[1] <= hit.y && hit.y <= tile.box[4];
}

} // namespace

Compositing::IBaseLayer* CloudPointLayer::create(int32_t id) { return new CloudPointLayer(id); }

CloudPointLayer::CloudPointLayer(int32_t id) : IBaseLayer(id)
{
    categoryMask = 1;
    m_lastQueryTime = now();
}

CloudPointLayer::~CloudPointLayer()
{
    cancel(m_currentQuery);
    Threading::ScopedLock lock(m_cacheLock);
    m_cache.clear();
    m_drawn.clear();
    m_active.clear();
}

int32_t CloudPointLayer::ownerId() const { return m_composite ? m_composite->getId() : 0; }

// Does nothing for an empty handler or without a resource manager, so callers need not check
// first. The caller's pointer stays set; those that want it gone reset it themselves.
void CloudPointLayer::cancel(const Foundation::SharedPtr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (const Foundation::SharedPtr<Resource::ResourceManager>& manager = Resource::ResourceManager::instance())
        manager->cancel(handler);
}

void CloudPointLayer::registerCommands()
{
    addCommand("launchQuery", &CloudPointLayer::launchQuery);
    addCommand("configure", &CloudPointLayer::configure);
    addCommand("launchCylinderIntersectQuery", &CloudPointLayer::launchCylinderIntersectQuery);
    m_lastEye = Platform::Vector3{};
    m_lastTarget = Platform::Vector3{};
    m_lastQueryTime = now();
}

bool CloudPointLayer::launchQuery(const Json::Value&, Json::Value&, Json::Value&) { return true; }

// Naming a server is what starts the streaming: update() returns early while m_baseUrl is empty.
bool CloudPointLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("base-url", m_baseUrl);
    return true;
}

bool CloudPointLayer::launchCylinderIntersectQuery(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Comes before any check of the parameters, so a rejected command cancels the previous query
    // as well.
    cancel(m_intersection);
    const Json::Value* list = params.isObject() ? params.find("p", "p" + 1) : nullptr;
    if (!list || !list->isArray())
        return false;
    double radius = 10.0;
    const Json::Value* given = params.find("radius", "radius" + 6);
    // A radius of the wrong type is refused, while a missing one keeps the default of 10.
    if (given && !given->isNumeric())
        return false;
    if (given)
        radius = given->asDouble();
    std::vector<Platform::Vector3> points;
    // Malformed entries are kept, not skipped: a missing or non-numeric coordinate becomes 0, so
    // an entry that is no object becomes the point (0, 0, 0).
    for (const Json::Value& item : *list) {
        Platform::Vector3 point;
        double* coordinates[3] = {&point.x, &point.y, &point.z};
        const char* names[3] = {"x", "y", "z"};
        for (int axis = 0; axis < 3; ++axis) {
            const Json::Value* value = item.isObject() ? item.find(names[axis], names[axis] + 1) : nullptr;
            *coordinates[axis] = value && value->isNumeric() ? value->asDouble() : 0.0;
        }
        points.push_back(point);
    }
    // Web Mercator metres: a radius and points within a billion metres, as a server can take them.
    Compositing::ParameterReader reader(params, answer, prototypeOf("launchCylinderIntersectQuery"));
    constexpr double kMaxMetres = 1e9;
    if (!Compositing::checkRange(reader, "radius", radius, 0.0, kMaxMetres))
        return false;
    // Each coordinate is checked under its own name, such as "p[2].y", so that a range error can
    // point at the value that caused it.
    for (size_t i = 0; i < points.size(); ++i) {
        const double coordinates[3] = {points[i].x, points[i].y, points[i].z};
        static const char* const names[3] = {"x", "y", "z"};
        for (int axis = 0; axis < 3; ++axis)
            if (!Compositing::checkRange(reader, "p[" + std::to_string(i) + "]." + names[axis], coordinates[axis],
                                         -kMaxMetres, kMaxMetres))
                return false;
    }
    // Fewer than two points make no segment, and a negative or unknown radius no cylinder.
    Resource::QueryOptions options;
    if (m_baseUrl.empty() || !writeCylinderBody(points, radius, options.body))
        return false;
    options.url = m_baseUrl + kCylinderPath;
    // The sample count and the flag before the tile.
    options.maxResponseBytes = CloudPointTileData::kMaxReplySize + 5;
    options.flags = 0;
    Foundation::SharedPtr<CloudPointTileIntersectData> data(new CloudPointTileIntersectData);
    data->priority.store(1000.0f);
    // Kept in m_intersection, from where render() draws it once it is active.
    m_intersection = requestAs(data, ownerId(), options);
    return true;
}

// Sends a view query when one is due. With no query yet, it goes out at once; while one is on its
// way, nothing happens; after an answer, the camera must have moved and the interval must have
// passed; after a failure, the interval alone decides.
void CloudPointLayer::update(Compositing::LayerFrameContext& context)
{
    if (!context.camera || m_baseUrl.empty())
        return;
    const Platform::Camera& camera = *context.camera;
    const int64_t time = now();
    if (m_currentQuery) {
        const int32_t state = m_currentQuery->getState();
        if (state == Resource::Handler::StateFailed) {
            // One lost answer must not freeze the cloud: try again at the next interval.
            if (m_pendingQuery == m_currentQuery)
                m_pendingQuery.reset();
            m_currentQuery.reset();
            m_retryDue = true;
        } else if (state != Resource::Handler::StateActive) {
            return;
        } else {
            // Adds the movement of eye and target, so turning on the spot counts as well. A camera
            // that moves 3000 ms after the last query waits until 4001 ms have passed.
            const double moved = distanceBetween(camera.eye, m_lastEye) + distanceBetween(camera.target, m_lastTarget);
            if (moved <= 1.1920928955078125e-7 || time - m_lastQueryTime < kQueryIntervalMs)
                return;
        }
    }
    // Only a failure sets m_retryDue, so the very first query is not held back by the time stored
    // in the constructor.
    if (m_retryDue && time - m_lastQueryTime < kQueryIntervalMs)
        return;
    sendViewQuery(camera);
}

void CloudPointLayer::sendViewQuery(const Platform::Camera& camera)
{
    // Time, eye and target are recorded at sending, not at the answer: update() measures the
    // interval and the movement from here.
    m_lastQueryTime = now();
    m_lastEye = camera.eye;
    m_lastTarget = camera.target;
    m_retryDue = false;
    cancel(m_currentQuery);
    m_currentQuery.reset();

    // The camera is in the composite's world coordinates but the query takes Web Mercator, so eye
    // and target are converted by way of geographic coordinates.
    Platform::Vector3 converted[2];
    const Platform::Vector3* from[2] = {&camera.eye, &camera.target};
    for (int i = 0; i < 2; ++i) {
        const double world[3] = {from[i]->x, from[i]->y, from[i]->z};
        double geographic[3] = {world[0], world[1], world[2]};
        if (m_composite)
            m_composite->convertToLatLon(world, geographic);
        converted[i] = toWebMercator(geographic[0], geographic[1], geographic[2]);
    }
    m_currentQuery = CloudPointQuery::create(m_baseUrl, converted[0], converted[1], ownerId());
    // Both pointers share one query. takeOver() drops this one when it has used the answer;
    // m_currentQuery remains for the pacing in update().
    m_pendingQuery = m_currentQuery;
}

// Turns the server's key list into nodes, reusing cached ones, and rebuilds the active, drawn and
// unrequested lists from them. Call it only with an answered m_pendingQuery.
void CloudPointLayer::takeOver(const Platform::Camera& camera)
{
    Threading::ScopedLock lock(m_cacheLock);
    std::vector<CloudPointNode::Ptr> listed;
    listed.reserve(m_pendingQuery->keys.size());
    // The view's order (the server's list) is the order tiles are asked for in.
    m_unrequested.clear();
    for (const CloudPointTileKey& key : m_pendingQuery->keys) {
        CloudPointNode::Ptr node = m_cache.get(key);
        if (!node) {
            node = std::make_shared<CloudPointNode>(key, Orvex::engineServices().frameTimeMs(), ownerId());
            m_cache.put(key, node);
        }
        // A node that an earlier view listed but never got to ask for is queued again here, as
        // m_unrequested was just emptied.
        if (!node->requested)
            m_unrequested.push_back(node);
        // Tiles listed again load sooner, deeper ones more so.
        if (node->tile)
            node->tile->priority.store(node->tile->priority.load() + static_cast<float>(key.level));
        listed.push_back(node);
    }
    // Sorted by pointer, the order that set_union below and the binary search in releaseUnlisted()
    // both need. Keys the server repeats give the same node, which unique() then removes.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

    std::vector<CloudPointNode::Ptr> drawn;
    // The previous view's tiles stay drawn for one more answer, so that the picture does not empty
    // while new ones load. With A and B active and B and C listed, A, B and C are drawn and B and
    // C become active; A goes with the next answer unless it is listed again.
    std::set_union(listed.begin(), listed.end(), m_active.begin(), m_active.end(), std::back_inserter(drawn));
    m_active = listed;
    // Nodes kept from the previous view still carry a distance from an older eye, so all are
    // measured anew before the sort.
    for (const CloudPointNode::Ptr& node : drawn)
        node->updateDistance(camera.eye);
    std::stable_sort(drawn.begin(), drawn.end(), [](const CloudPointNode::Ptr& a, const CloudPointNode::Ptr& b) {
        return a->distance < b->distance;
    });
    // From here on m_drawn is ordered by distance, not by pointer, so it must not be searched with
    // binary_search.
    m_drawn.swap(drawn);
    m_pendingQuery.reset();
    requestWithinBudget();
}

// The caller holds m_cacheLock, since releaseUnlisted() changes the cache. What does not fit stays
// queued, and render() calls this again every frame.
void CloudPointLayer::requestWithinBudget()
{
    size_t next = 0;
    // Tiles of earlier views still on their way count too: a moving camera must not pile up
    // replies the budget does not see.
    while (next < m_unrequested.size() && m_budget->pending() < static_cast<int32_t>(kMaxTilesLoading)) {
        const CloudPointNode::Ptr& node = m_unrequested[next];
        if (!node->request(m_baseUrl, m_budget, m_tileTimeLimit)) {
            // Tiles the view no longer lists give way to the ones it does; else wait for room.
            if (!releaseUnlisted())
                break;
            // Tries the same node again with the room just gained, since `next` has not moved. The
            // reference stays valid because releaseUnlisted() leaves m_unrequested alone, and the
            // loop ends when there is nothing left to release.
            continue;
        }
        ++next;
    }
    // Removes only the leading nodes that were asked for; the rest keep their order.
    m_unrequested.erase(m_unrequested.begin(), m_unrequested.begin() + static_cast<std::ptrdiff_t>(next));
}

bool CloudPointLayer::releaseUnlisted()
{
    // m_active is sorted (it is a set for the union in takeOver).
    const auto unlistedHolding = [this](const CloudPointNode::Ptr& node) {
        // Nodes without held bytes are passed over, since dropping them would free nothing, and
        // listed ones are never given up.
        return node->tile && node->tile->heldBytes() > 0 &&
               !std::binary_search(m_active.begin(), m_active.end(), node);
    };
    // Nodes are gathered first and erased afterwards, so the cache does not change while forEach
    // walks it. These shared pointers also keep the nodes alive until the function returns.
    std::vector<CloudPointNode::Ptr> dropped;
    for (const CloudPointNode::Ptr& node : m_drawn)
        if (unlistedHolding(node))
            dropped.push_back(node);
    m_cache.forEach([&](const CloudPointNode::Ptr& node) {
        if (unlistedHolding(node))
            dropped.push_back(node);
        return true;
    });
    if (dropped.empty())
        return false;
    // Sorted for the binary search below. A node that is both drawn and cached appears twice,
    // which does not matter to a membership test.
    std::sort(dropped.begin(), dropped.end());
    m_drawn.erase(std::remove_if(m_drawn.begin(), m_drawn.end(),
                                 [&](const CloudPointNode::Ptr& node) {
                                     return std::binary_search(dropped.begin(), dropped.end(), node);
                                 }),
                  m_drawn.end());
    for (const CloudPointNode::Ptr& node : dropped)
        m_cache.erase(node);
    // The nodes go with `dropped`, cancelling their tiles; a tile's count goes with the tile.
    return true;
}

void CloudPointLayer::append(CloudPointTileData& tile, Render::RenderList& list,
                             std::vector<const CloudPointTileData*>& drawn)
{
    // Several missing tiles may share one loaded ancestor: it is drawn once.
    if (std::find(drawn.begin(), drawn.end(), &tile) != drawn.end())
        return;
    drawn.push_back(&tile);
    list.items.push_back(Render::RenderItem{&tile, tile.kind, 1.0f, static_cast<uint32_t>(m_id), 0});
    // Collects the passes of all appended tiles, so the list's mask covers each item in it.
    list.passMask |= tile.passMask;
}

void CloudPointLayer::drawLoadedAncestors(const CloudPointNode& missing, Render::RenderList& list,
                                          std::vector<const CloudPointTileData*>& drawn)
{
    Threading::ScopedLock lock(m_cacheLock);
    m_cache.forEach([&](const CloudPointNode::Ptr& node) {
        if (!node->isLoaded())
            return true;
        // The shift that takes the finer key to the coarser level. For a missing tile at level 5
        // with x = 13, a loaded node at level 3 gives d = 2, and 13 shifted down by 2 is 3, so the
        // node's x must be 3, with y and z matching likewise.
        const uint32_t d = levelDistance(node->key.level, missing.key.level);
        if (node->key.level < missing.key.level && liesInside(missing.key, node->key, d))
            append(*node->tile, list, drawn);
        else if (node->key.level > missing.key.level && liesInside(node->key, missing.key, d))
            return false;
        return true;
    });
}

void CloudPointLayer::render(Compositing::LayerFrameContext& context)
{
    if (!context.camera || !context.renderList)
        return;
    const Platform::Camera& camera = *context.camera;
    if (m_pendingQuery && m_pendingQuery->getState() == Resource::Handler::StateActive) {
        takeOver(camera);
    } else {
        // Without a new answer the queue still moves on: tiles refused or held back in earlier
        // frames get another chance as loads finish.
        Threading::ScopedLock lock(m_cacheLock);
        requestWithinBudget();
    }
    Render::RenderList& list = *context.renderList;
    std::vector<const CloudPointTileData*> drawn;
    for (const CloudPointNode::Ptr& node : m_drawn) {
        const bool loaded = node->isLoaded();
        // A tile without a box yet counts as seen, so that its ancestors stand in for it.
        if (loaded && !camera.isBoxVisible(node->tile->box))
            continue;
        if (loaded)
            append(*node->tile, list, drawn);
        else
            drawLoadedAncestors(*node, list, drawn);
    }
    if (m_intersection && m_intersection->isActive())
        append(*m_intersection, list, drawn);
}

void CloudPointLayer::releaseResources()
{
    cancel(m_currentQuery);
    // Without a current query the next update() asks for the view again even if the camera stands
    // still; only the wait after a failed query still applies.
    m_currentQuery.reset();
    cancel(m_intersection);
    Threading::ScopedLock lock(m_cacheLock);
    m_cache.clear();
    m_drawn.clear();
    m_unrequested.clear();
}

// Tests every loaded tile in the cache, not just the drawn ones, and keeps the nearest hit. The
// record changes only for a hit nearer than the distance it came with, but the result is true for
// any hit: with hit.distance at 50 and a tile hit at 80, it returns true and leaves the record as
// it was.
bool CloudPointLayer::intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                                   Services::RayHit& hit)
{
    bool found = false;
    Threading::ScopedLock lock(m_cacheLock);
    m_cache.forEach([&](const CloudPointNode::Ptr& node) {
        Platform::Vector3 point;
        if (!node->isLoaded() || !hitTile(*node->tile, origin, direction, point))
            return true;
        found = true;
        // Measured between the points instead of taken from the ray parameter, so the direction
        // need not have unit length.
        const double distance = distanceBetween(point, origin);
        if (distance < hit.distance) {
            hit.hit = true;
            hit.point = point;
            hit.distance = distance;
            hit.layerId = getId();
        }
        return true;
    });
    return found;
}

bool CloudPointLayer::sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample)
{
    Services::RayHit hit;
    // The ray goes straight down, so only surfaces at or below the query point are found, the
    // nearest one first: from z = 500 over a level tile plane at 120, the point returned has z =
    // 120.
    if (!intersectRay(query, Platform::Vector3{0.0, 0.0, -1.0}, hit))
        return false;
    // The point is optional: a caller that leaves it null learns only whether there is a surface
    // below.
    if (sample.point)
        *sample.point = hit.point;
    return true;
}

} // namespace CloudPoint
