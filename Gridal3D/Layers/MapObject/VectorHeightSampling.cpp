// Vector entities placed on the terrain: the sampling job run by the layer's one worker
// thread, the full and the partial pass, and the refinement under newly active tiles.
//
// Sharing: a job holds the entity's points lock for its whole pass; the commands take it
// before they change points, and the frame skips (and draws the old mesh of) an entity whose
// lock is busy. The flags the two threads hand over are atomic. Entities are released only on
// the API thread: a finished job hands its reference to the layer, which drops it in the next
// update or frame.
#include "MapObject/VectorLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Platform/Camera.h"
#include "Utils/Cancelable.h"

#include <cmath>

namespace MapObject {

namespace {

class HeightSampleRunnable final : public Threading::Runnable {
public:
    HeightSampleRunnable(const Foundation::SharedPtr<VectorEntity>& entity, const std::vector<int>& indices,
                         VectorLayer* layer, bool partial)
        : m_entity(entity), m_indices(indices), m_layer(layer), m_partial(partial)
    {
    }

    void run(void*) override
    {
        VectorEntity& entity = *m_entity;
        if (entity.needsHeightSampling) {
            std::lock_guard<std::mutex> lock(entity.pointsMutex);
            if (m_partial)
                m_layer->sampleEntityHeightsAt(m_indices, entity, m_cancel);
            else
                m_layer->sampleEntityHeights(entity, m_cancel);
        }
        entity.samplingActive = false;
        m_layer->retireEntity(std::move(m_entity));
    }

    void stop() override { m_cancel.cancel(); }

private:
    Foundation::SharedPtr<VectorEntity> m_entity;
    std::vector<int> m_indices;
    VectorLayer* m_layer;
    Utils::Cancelable m_cancel;
    bool m_partial;
};

// The tile's rectangle in degrees (XYZ Web Mercator, rows counted from the south).
void degreeBounds(const Platform::TileKey& tile, double out[4])
{
    const double n = std::ldexp(1.0, tile.level);
    const double toDegrees = 180.0 / M_PI;
    out[0] = tile.x / n * 360.0 - 180.0;
    out[2] = (tile.x + 1) / n * 360.0 - 180.0;
    out[1] = -std::atan(std::sinh(M_PI - 2.0 * M_PI * tile.y / n)) * toDegrees;
    out[3] = -std::atan(std::sinh(M_PI - 2.0 * M_PI * (tile.y + 1) / n)) * toDegrees;
}

bool overlapsStrictly(const Box3d& a, const Box3d& b, bool withZ)
{
    if (!(a.min.x < b.max.x && a.max.x > b.min.x && a.min.y < b.max.y && a.max.y > b.min.y))
        return false;
    return !withZ || (a.min.z < b.max.z && a.max.z > b.min.z);
}

bool sameTile(const Platform::TileKey& a, const Platform::TileKey& b)
{
    return a.key == b.key && a.serviceId == b.serviceId;
}

bool boxSeen(const Platform::Camera& camera, const Box3d& box)
{
    if (box.isEmpty())
        return false;
    const double b[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    return camera.isBoxVisible(b);
}

} // namespace

void VectorLayer::startEntityHeightSampling(const Foundation::SharedPtr<VectorEntity>& entity,
                                            const std::vector<int>& indices, bool partial)
{
    if (!entity)
        return;
    entity->samplingActive = true;
    m_samplingPool.enqueue(
        Foundation::SharedPtr<Threading::Runnable>(new HeightSampleRunnable(entity, indices, this, partial)));
}

void VectorLayer::retireEntity(Foundation::SharedPtr<VectorEntity>&& entity)
{
    std::lock_guard<std::mutex> lock(m_retiredMutex);
    m_retired.push_back(std::move(entity));
}

void VectorLayer::drainRetired()
{
    std::vector<Foundation::SharedPtr<VectorEntity>> retired;
    {
        std::lock_guard<std::mutex> lock(m_retiredMutex);
        retired.swap(m_retired);
    }
    // Dropped here, on the API thread: a removed entity ends with these references.
    for (auto& entity : retired) {
        if (entity && entity->removed)
            releaseEntityDevice(*entity);
    }
}

void VectorLayer::setHeightOffset(VectorEntity& entity) const
{
    if (entity.worldPoints.empty())
        return;
    Foundation::Vector3d geographic;
    convertToLatLon(entity.worldPoints.front(), geographic);
    Foundation::Vector3d ground;
    convertFromLatLon({geographic.x, geographic.y, 0.0}, ground);
    const Foundation::Vector3d d = entity.worldPoints.front() - ground;
    entity.heightOffset = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) - entity.config.height;
}

bool VectorLayer::sampleSurface(Compositing::HeightSamplingRegistry& registry, const Platform::Vector3& at,
                                Platform::Vector3& position, uint32_t& level) const
{
    // Height-sampling categories: the terrain, and the objects of an object layer.
    constexpr uint32_t kTerrain = 1;
    constexpr uint32_t kObjects = 2;
    Platform::Vector3 normal;
    Services::HeightSample ground;
    ground.point = &position;
    ground.normal = &normal;
    if (!registry.sampleHeight(at, ground, kTerrain, true) || ground.level <= 6)
        return false;
    level = ground.level;
    // Objects answer at no level, so they never win the registry's finest-level choice against
    // the terrain: they are asked on their own and taken where they stand above the ground.
    Platform::Vector3 top, topNormal;
    Services::HeightSample roof;
    roof.point = &top;
    roof.normal = &topNormal;
    if (registry.sampleHeight(at, roof, kObjects, true)) {
        const Foundation::Vector3d up = upVector(position);
        const double above = (top.x - position.x) * up.x + (top.y - position.y) * up.y + (top.z - position.z) * up.z;
        if (above > 0.0)
            position = top;
    }
    return true;
}

bool VectorLayer::sampleEntityHeights(VectorEntity& entity, const Utils::Cancelable& cancel)
{
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    const size_t n = entity.worldPoints.size();
    bool ok = n > 0 && registry;
    if (entity.heightSampled.size() < n)
        entity.heightSampled.resize(n, 0);
    if (entity.sampledHeights.size() < n)
        entity.sampledHeights.resize(n, 0.0);
    const VectorEntity::Points& geographic = entity.vertices.empty() ? entity.points : entity.vertices;
    for (size_t i = 0; ok && !cancel.isCancelled() && i < n; ++i) {
        if (entity.heightSampled[i] != 0)
            continue;
        Platform::Vector3 position;
        uint32_t level = 0;
        if (!sampleSurface(*registry, entity.worldPoints[i], position, level)) {
            ok = false;
            break;
        }
        Foundation::Vector3d g;
        convertToLatLon(position, g);
        const double ownHeight = i < geographic.size() ? geographic[i].z : 0.0;
        const double h = g.z + ownHeight + entity.config.height;
        entity.sampledHeights[i] = h;
        Foundation::Vector3d world;
        convertFromLatLon({g.x, g.y, h}, world);
        if (entity.config.depthTest && (world.x != 0.0 || world.y != 0.0 || world.z != 0.0)) {
            // Lifted along the local up direction (also right in projected composites).
            const Foundation::Vector3d up = upVector(world);
            world = {world.x + up.x * 1.5, world.y + up.y * 1.5, world.z + up.z * 1.5};
        }
        entity.worldPoints[i] = world;
        entity.heightSampled[i] = static_cast<int>(level);
    }
    if (ok) {
        setHeightOffset(entity);
        if (n == 1)
            entity.origin = entity.worldPoints.front();
        entity.updateLocalPoints();
    }
    entity.needsHeightSampling = !ok;
    return ok;
}

bool VectorLayer::sampleEntityHeightsAt(const std::vector<int>& indices, VectorEntity& entity,
                                        const Utils::Cancelable& cancel)
{
    Compositing::HeightSamplingRegistry* registry = getHeightSamplingRegistry();
    const size_t n = entity.worldPoints.size();
    bool ok = n > 0 && registry;
    if (entity.heightSampled.size() < n)
        entity.heightSampled.resize(n, 0);
    if (entity.sampledHeights.size() < n)
        entity.sampledHeights.resize(n, 0.0);
    for (size_t k = 0; ok && !cancel.isCancelled() && k < indices.size(); ++k) {
        const int i = indices[k];
        if (i < 0 || static_cast<size_t>(i) >= n || entity.heightSampled[static_cast<size_t>(i)] != 0)
            continue;
        Platform::Vector3 position;
        uint32_t level = 0;
        if (!sampleSurface(*registry, entity.worldPoints[static_cast<size_t>(i)], position, level)) {
            entity.needsHeightSampling = true;
            entity.dirty = false;
            return false;
        }
        if (entity.indices.empty()) {
            Foundation::Vector3d g;
            convertToLatLon(position, g);
            entity.sampledHeights[static_cast<size_t>(i)] = g.z;
        }
        const Foundation::Vector3d up = upVector(position);
        const double lift = entity.config.height + (entity.config.depthTest ? 1.5 : 0.0);
        entity.worldPoints[static_cast<size_t>(i)] = {position.x + up.x * lift, position.y + up.y * lift,
                                                      position.z + up.z * lift};
        entity.heightSampled[static_cast<size_t>(i)] = static_cast<int>(level);
    }
    if (ok) {
        setHeightOffset(entity);
        entity.updateLocalPoints();
    }
    entity.needsHeightSampling = !ok;
    entity.dirty = ok;
    return ok;
}

void VectorLayer::refineByActiveTiles(const Platform::Camera& camera)
{
    std::vector<Platform::TileKey> tiles;
    m_tileService->updateActiveTiles(camera, tiles);
    std::set<Platform::TileKey, TileKeyLess> done;
    int jobs = 0;
    for (const Platform::TileKey& tile : tiles) {
        if (m_refinedTiles.count(tile)) {
            done.insert(tile);
            continue;
        }
        if (jobs >= kMaxRefinementJobs)
            continue;
        // The vertex trees hold degrees: the tile's rectangle is taken in degrees too.
        double rect[4];
        degreeBounds(tile, rect);
        Box3d box;
        box.min = {rect[0], rect[1], -10.0};
        box.max = {rect[2], rect[3], 10.0};
        bool tileDone = true;
        for (VectorGroup& group : m_groups) {
            if (!tileDone)
                break;
            if (!group.visible || !boxSeen(camera, group.bounds))
                continue;
            for (auto& entity : group.entities) {
                VectorEntity& e = *entity;
                // Two-dimensional trees carry no usable heights: only x and y are compared.
                if (!e.vertexTree.isBuilt() || !overlapsStrictly(e.vertexTree.box(), box, e.vertexTree.k() >= 3))
                    continue;
                std::vector<const VertexTree::Node*> nodes;
                e.vertexTree.query(box, nodes);
                if (nodes.empty())
                    continue;
                if (!e.samplingActive) {
                    std::vector<int> indices;
                    indices.reserve(nodes.size());
                    for (const VertexTree::Node* node : nodes)
                        indices.push_back(static_cast<int>(node->point.index));
                    {
                        std::lock_guard<std::mutex> lock(e.pointsMutex);
                        e.invalidateHeights();
                    }
                    e.heightTile = tile;
                    startEntityHeightSampling(entity, indices, true);
                    ++jobs;
                } else if (!sameTile(e.heightTile, tile)) {
                    tileDone = false;
                }
            }
        }
        if (tileDone)
            done.insert(tile);
    }
    m_refinedTiles.swap(done);
}

} // namespace MapObject
