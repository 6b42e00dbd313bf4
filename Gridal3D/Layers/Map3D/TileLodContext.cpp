// Tile boxes, culling and the level-of-detail test of the terrain walk.
#include "Map3D/TileLodContext.h"

#include "Map3D/TerrainTile.h"
#include "Map3D/TileGeodesy.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>

namespace Map3D {

namespace {

// Start value for an inverted box: the minimum begins at +max and the maximum at -max, so the
// first point added replaces both.
constexpr double kFloatMax = 3.4028234663852886e38;

void addPoint(TileBounds& box, const double p[3])
{
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = std::min(box.min[axis], p[axis]);
        box.max[axis] = std::max(box.max[axis], p[axis]);
    }
}

} // namespace

// Only x and y are written. The service decides the map units: its own projection when there is
// one, Web Mercator metres otherwise.
void TileLodContext::toMap(const double world[3], double out[2]) const
{
    if (geometryService) {
        double map[3];
        geometryService->toServiceProjection(world, map);
        out[0] = map[0];
        out[1] = map[1];
        return;
    }
    Geodesy::toMercator(Geodesy::fromEarthCentred(world[0], world[1], world[2]), out[0], out[1]);
}

// `geometryService` must be set before this call, because `toMap` picks the units by it. With a
// null camera the old eye, target and matrix stay in place, but `mayRefine` then refuses every
// split, so they are not used for one. The camera is kept as a plain pointer and must outlive the
// walk.
void TileLodContext::setFrame(const Platform::Camera* camera)
{
    m_camera = camera;
    if (!camera)
        return;
    const double eye[3] = {camera->eye.x, camera->eye.y, camera->eye.z};
    const double target[3] = {camera->target.x, camera->target.y, camera->target.z};
    toMap(eye, eyeMap);
    toMap(target, targetMap);
    // `toMap` fills two values only; the third is set here.
    targetMap[2] = 0.0;
    Platform::Matrix4::multiply(viewProjection, camera->projectionMatrix, camera->viewMatrix);
}

Foundation::SharedPtr<TileBounds> TileLodContext::lookup(const Platform::TileKey& key)
{
    const auto found = m_cache.find(key);
    if (found == m_cache.end())
        return {};
    // Splicing moves the list node without invalidating iterators, so the position stored in the
    // entry stays right.
    m_recency.splice(m_recency.begin(), m_recency, found->second.position);
    return found->second.bounds;
}

// A known key gets its box replaced and becomes the most recent. A new key at 1024 entries first
// pushes out the least recently used one, so the count stays at 1024.
void TileLodContext::insert(const Platform::TileKey& key, const Foundation::SharedPtr<TileBounds>& bounds)
{
    const auto found = m_cache.find(key);
    if (found != m_cache.end()) {
        found->second.bounds = bounds;
        m_recency.splice(m_recency.begin(), m_recency, found->second.position);
        return;
    }
    if (m_cache.size() >= kCapacity && !m_recency.empty()) {
        // The map entry goes first, since the key is read from the list node that the next line
        // destroys.
        m_cache.erase(m_recency.back());
        m_recency.pop_back();
    }
    // The key must be in the list before the entry is made, because the entry stores the iterator
    // to it.
    m_recency.push_front(key);
    m_cache.emplace(key, Entry{bounds, m_recency.begin()});
}

void TileLodContext::clear()
{
    // Both are emptied together: each entry points into the list, and eviction finds its entry
    // through the list.
    m_cache.clear();
    m_recency.clear();
}

// A tile's own box also overwrites the cached estimate, so it still answers later calls made with
// no tile, until it is evicted or replaced.
Foundation::SharedPtr<TileBounds> TileLodContext::getTileBounds(TerrainTile* tile, const Platform::TileKey& key)
{
    // The tile's own box first: its ground may have been built again since the box was kept.
    if (tile) {
        if (Foundation::SharedPtr<TileBounds> own = tile->getGeometry()) {
            insert(key, own);
            return own;
        }
    }
    Foundation::SharedPtr<TileBounds> cached = lookup(key);
    return cached ? cached : computeBounds(key);
}

Foundation::SharedPtr<TileBounds> TileLodContext::computeBounds(const Platform::TileKey& key)
{
    Foundation::SharedPtr<TileBounds> bounds;
    double box[6];
    // Only an answer of 1 counts as a box; anything else falls back to the ellipsoid. The six
    // values are the minimum corner followed by the maximum corner.
    if (geometryService && geometryService->getTileBoundingBoxIn(geometryService->projection(), key, box, 0.0) == 1) {
        bounds.reset(new TileBounds());
        std::copy(box, box + 3, bounds->min);
        std::copy(box + 3, box + 6, bounds->max);
    } else {
        bounds = estimateBounds(key);
    }
    // Set for both sources, so a service box is marked as estimated too. The height of 0 is what
    // the level-of-detail test uses until the tile has a box of its own.
    bounds->estimated = true;
    bounds->key = key;
    bounds->height = 0.0;
    bounds->size = Geodesy::tileSize(key.bounds, key.level);
    insert(key, bounds);
    return bounds;
}

Foundation::SharedPtr<TileBounds> TileLodContext::estimateBounds(const Platform::TileKey& key)
{
    Foundation::SharedPtr<TileBounds> bounds(new TileBounds());
    TileBounds& box = *bounds;
    box.key = key;
    box.estimated = true;
    box.size = Geodesy::tileSize(key.bounds, key.level);
    // The root tile's four corners all lie on the 180 degree meridian, so a box around them would
    // miss most of the globe. It gets a fixed box about the earth's centre instead.
    if (key.level == 0) {
        const double min[3] = {-6388137.0, -6388137.0, -6366752.314};
        const double max[3] = {6388137.0, 6388137.0, 6366752.314};
        std::copy(min, min + 3, box.min);
        std::copy(max, max + 3, box.max);
        return bounds;
    }
    std::fill(box.min, box.min + 3, kFloatMax);
    std::fill(box.max, box.max + 3, -kFloatMax);
    const double* b = key.bounds;
    const double midX = (b[0] + b[2]) / 2, midY = (b[1] + b[3]) / 2;
    std::vector<std::pair<double, double>> points = {{b[0], b[1]}, {b[0], b[3]}, {b[2], b[1]}, {b[2], b[3]}};
    // A level-1 tile bulges between its corners: its edge middles count too.
    if (key.level == 1)
        points.insert(points.end(), {{midX, b[1]}, {midX, b[3]}, {b[0], midY}, {b[2], midY}});
    // Each point is added at the lowest and the highest terrain, giving 8 points for a plain tile
    // and 16 at level 1. A level-1 tile from longitude 0 to 180 has all its corners in one plane
    // through the earth's axis; only the middle at 90 gives the box its depth.
    for (const auto& [x, y] : points) {
        for (double height : {-10.0, 8500.0}) {
            double p[3];
            Geodesy::mercatorToEarthCentred(x, y, height, p);
            addPoint(box, p);
        }
    }
    return bounds;
}

// Asking may compute the box and cache it, so culling also changes the recency order.
bool TileLodContext::isCulled(const Platform::Camera& camera, TerrainTile* tile, const Platform::TileKey& key)
{
    return isCulled(camera, *getTileBounds(tile, key));
}

bool TileLodContext::isCulled(const Platform::Camera& camera, const TileBounds& bounds)
{
    const double box[6] = {bounds.min[0], bounds.min[1], bounds.min[2], bounds.max[0], bounds.max[1], bounds.max[2]};
    return !camera.isBoxVisible(box);
}

// Without a tile there is no depth limit. The camera check matters to `shouldRefine`, which
// dereferences the camera unchecked.
bool TileLodContext::mayRefine(TerrainTile* tile, const Platform::TileKey& key) const
{
    return !(tile && key.level >= tile->deepestLevel()) && m_camera;
}

// The order matters: a tile that cannot split returns before a box is looked up or computed.
bool TileLodContext::shouldRefine(TerrainTile* tile, const Platform::TileKey& key, bool visible)
{
    return mayRefine(tile, key) && shouldRefine(key, visible, *getTileBounds(tile, key));
}

// Estimates the tile's size in pixels and splits above `lodFactor`. At 10 m a pixel a 20000 m tile
// measures 2000 pixels and is split at the default 1024; when not visible it counts as 800 and is
// kept. Call it only after `mayRefine` answered true.
bool TileLodContext::shouldRefine(const Platform::TileKey& key, bool visible, const TileBounds& box)
{
    const Platform::Camera& camera = *m_camera;
    const TileBounds* bounds = &box;
    const double* b = key.bounds;
    double error = 0.0;
    if (!geometryService) {
        // Distance from the eye to the tile's point nearest below it, the short way round the
        // world: a tile just across the 180 degree meridian lies beside the eye, not a world away.
        const double world = 2.0 * Geodesy::kMercatorHalf;
        // Zero inside the tile's x range, otherwise the distance to the nearer edge. For a tile
        // from 170 to 180 degrees and an eye at -179, the unshifted gap is 349 degrees; shifted by
        // one world the eye is at 181 and the gap is 1.
        auto gap = [b](double x) { return std::max({b[0] - x, 0.0, x - b[2]}); };
        double eyeX = eyeMap[0];
        for (const double shifted : {eyeMap[0] - world, eyeMap[0] + world})
            if (gap(shifted) < gap(eyeX))
                eyeX = shifted;
        const double x = std::clamp(eyeX, b[0], b[2]);
        const double y = std::clamp(eyeMap[1], b[1], b[3]);
        double p[3];
        Geodesy::mercatorToEarthCentred(x, y, bounds->height, p);
        double pixelSize;
        if (camera.isOrthographic()) {
            // Orthographic scale does not depend on distance: the view's diagonal over the
            // viewport's diagonal in pixels.
            pixelSize = std::hypot(camera.orthoSize[0], camera.orthoSize[1]) /
                        std::hypot(double(camera.viewportWidth), double(camera.viewportHeight));
        } else {
            // In perspective a pixel covers more ground with distance, so the camera's factor is
            // multiplied by the distance from eye to nearest point.
            pixelSize = std::sqrt((camera.eye.x - p[0]) * (camera.eye.x - p[0]) +
                                  (camera.eye.y - p[1]) * (camera.eye.y - p[1]) +
                                  (camera.eye.z - p[2]) * (camera.eye.z - p[2])) *
                        camera.pixelSize;
        }
        error = (bounds->size / (visible ? 1.0 : 2.5)) / pixelSize;
    } else {
        // Corners run round the tile from the minimum corner: 0-1 and 3-2 are the edges along x,
        // 1-2 and 0-3 those along y. The differences below rely on this order.
        const double corners[4][2] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}};
        double s[4][2];
        const double* m = viewProjection.m;
        for (int i = 0; i < 4; ++i) {
            const double map[3] = {corners[i][0], corners[i][1], bounds->height};
            double w3[3];
            geometryService->fromServiceProjection(map, w3);
            const double w = m[3] * w3[0] + m[7] * w3[1] + m[11] * w3[2] + m[15];
            // A corner at or behind the eye has no size on screen: the tile reaches past the
            // eye and is refined.
            if (!(w > 0.0))
                return true;
            // Division by w gives -1 to 1 across the view, which is mapped to pixels: 0 in a 1000
            // pixel wide viewport becomes 500.
            s[i][0] = ((m[0] * w3[0] + m[4] * w3[1] + m[8] * w3[2] + m[12]) / w + 1.0) * camera.viewportWidth * 0.5;
            s[i][1] = ((m[1] * w3[0] + m[5] * w3[1] + m[9] * w3[2] + m[13]) / w + 1.0) * camera.viewportHeight * 0.5;
        }
        // The longest edge decides, so a tile seen at a flat angle is still split for its wide
        // side.
        error = std::max({std::fabs(s[1][0] - s[0][0]), std::fabs(s[2][0] - s[3][0]), std::fabs(s[2][1] - s[1][1]),
                          std::fabs(s[3][1] - s[0][1])});
        if (!visible)
            error /= 2.5;
    }
    // A larger factor keeps coarser tiles; a tile exactly at the factor is not split.
    return error > lodFactor;
}

} // namespace Map3D
