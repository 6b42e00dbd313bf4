// The terrain walk over source chains, its drawing and its queries.
#include "Map3D/TerrainTraverse.h"

#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerFrameContext.h"
#include "Map3D/TileGeodesy.h"
#include "Map3D/TileGeometryLoader.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace Map3D {

namespace {

bool normalize(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0))
        return false;
    for (int i = 0; i < 3; ++i)
        v[i] /= length;
    return true;
}

bool boxVisible(const Platform::Camera& camera, const Render::Renderable& drawable)
{
    const double box[6] = {drawable.boundsMin[0], drawable.boundsMin[1], drawable.boundsMin[2],
                           drawable.boundsMax[0], drawable.boundsMax[1], drawable.boundsMax[2]};
    return camera.isBoxVisible(box);
}

// The ray meets the box (an axis the ray runs along counts when the origin lies within it).
bool rayMeetsBox(const double origin[3], const double direction[3], const Render::Renderable& box)
{
    double nearest = -std::numeric_limits<double>::infinity();
    double farthest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        if (direction[axis] == 0.0) {
            if (origin[axis] < box.boundsMin[axis] || origin[axis] > box.boundsMax[axis])
                return false;
            continue;
        }
        const double t1 = (box.boundsMin[axis] - origin[axis]) / direction[axis];
        const double t2 = (box.boundsMax[axis] - origin[axis]) / direction[axis];
        nearest = std::max(nearest, std::min(t1, t2));
        farthest = std::min(farthest, std::max(t1, t2));
    }
    return nearest <= farthest;
}

Platform::TileKey ancestorOf(const Platform::TileKey& key, int32_t level)
{
    const int32_t shift = std::min(key.level - level, 31);
    const int32_t x = key.x >> shift, y = key.y >> shift;
    double bounds[4];
    Geodesy::tileRectangle(x, y, level, bounds);
    return TileTraverse::makeKey(x, y, level, bounds);
}

// The deepest level a quadtree code holds: 28 bits of column and of row.
constexpr int32_t kCodeLevels = 28;

// The low 32 bits of `v` spread to the even bits.
uint64_t spreadBits(uint64_t v)
{
    v &= 0xFFFFFFFFull;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

// The tile's corner at the deepest level, column and row bits interleaved; false for a tile
// outside the levels and columns the code holds.
bool quadtreeCode(const Platform::TileKey& key, uint64_t& code)
{
    if (key.level < 0 || key.level > kCodeLevels || key.x < 0 || key.y < 0 || (key.x >> key.level) != 0 ||
        (key.y >> key.level) != 0)
        return false;
    const uint64_t x = static_cast<uint64_t>(key.x) << (kCodeLevels - key.level);
    const uint64_t y = static_cast<uint64_t>(key.y) << (kCodeLevels - key.level);
    code = spreadBits(x) | (spreadBits(y) << 1);
    return true;
}

} // namespace

TerrainTraverse::TerrainTraverse(const Foundation::SharedPtr<TileSourceList>& sources, Compositing::IBaseLayer* owner)
    : TileTraverse(owner), m_sources(sources)
{
}

bool TerrainTraverse::beginTraversal(Compositing::LayerFrameContext& frame)
{
    m_lock.writeLock();
    // What the last walk reported is told once: a walk that does not start reports nothing new.
    m_providersChanged = false;
    if (!frame.camera || !m_sources) {
        m_lock.unlock();
        return false;
    }
    m_frame = &frame;
    ++m_walk;
    m_chainsAtWalkStart = m_chainsMade;
    m_previousMemo = PreviousMemo();
    m_boundsMemo = BoundsMemo();
    m_lodContext->setFrame(frame.camera);
    m_groundLevel = 0;
    m_haveGeometry = false;
    if (m_geometryLink)
        m_geometryLink->with([this](MapGeometry::IMapGeometryService& service) {
            m_groundLevel = std::clamp(service.groundLevel(), 0, TileSource::kMaxLevel);
            m_haveGeometry = true;
        });
    if (!m_poleTilesMade) {
        for (Foundation::SharedPtr<TerrainTile> pole : {m_sources->northPoleTile(), m_sources->southPoleTile()})
            if (pole)
                m_poleTiles.push_back(std::move(pole));
        m_poleTilesMade = true;
    }
    // A clear since the last drawing: its drawn set is not carried into this walk either (the
    // walk would reuse chains the clear dropped, and the drawing would then drop the walk's).
    if (m_deferredListClear.exchange(false))
        m_activeTiles.clear();
    m_activeTiles.swap(m_previousTiles);
    m_activeTiles.clear();
    m_requestedTiles.clear();
    m_descendantCursor = 0;
    m_readyPrevious = ReadyPrevious::Unknown;
    // A steady view has the same keys in the same slots as the walk before: its order stands,
    // and with the same chains in them, so does the table of the last walk's tiles.
    bool sameKeys = m_orderKeys.size() == m_previousTiles.size();
    bool sameTiles = sameKeys && m_previousByKeyKept;
    for (size_t slot = 0; slot < m_previousTiles.size() && sameKeys; ++slot) {
        const TerrainTile* tile = m_previousTiles[slot].get();
        const Platform::TileKey& key = tile->key();
        sameKeys = m_orderKeys[slot].first == key.key && m_orderKeys[slot].second == key.serviceId;
        sameTiles = sameTiles && sameKeys && m_orderTiles[slot] == tile;
    }
    if (!sameTiles) {
        m_previousByKey.clear();
        m_orderTiles.clear();
        for (size_t slot = 0; slot < m_previousTiles.size(); ++slot) {
            TerrainTile* tile = m_previousTiles[slot].get();
            bool added = false;
            PreviousTile& entry = m_previousByKey.insert(tile->key(), added);
            if (added)
                entry.slot = slot;
            entry.tile = tile;
            m_orderTiles.push_back(tile);
        }
        m_previousByKeyKept = true;
    }
    if (!sameKeys) {
        m_quadtreeOrder.clear();
        m_orderKeys.clear();
        m_quadtreeOrderUsable = true;
        for (size_t slot = 0; slot < m_previousTiles.size(); ++slot) {
            const Platform::TileKey& key = m_previousTiles[slot]->key();
            m_orderKeys.emplace_back(key.key, key.serviceId);
            uint64_t code = 0;
            if (m_quadtreeOrderUsable && !quadtreeCode(key, code))
                m_quadtreeOrderUsable = false;
            m_quadtreeOrder.push_back(QuadtreeEntry{key.serviceId, code, slot});
        }
        if (m_quadtreeOrderUsable)
            std::sort(m_quadtreeOrder.begin(), m_quadtreeOrder.end());
    }
    return true;
}

void TerrainTraverse::endTraversal()
{
    m_previousMemo = PreviousMemo();
    m_boundsMemo = BoundsMemo();
    // The table of the last walk's tiles stays for the next walk, which uses it again when its
    // slots hold the same chains (it is not read between walks).
    m_previousTiles.clear();
    m_requestedTiles.clear();
    m_droppedTiles.clear();
    for (auto it = m_splitTiles.begin(); it != m_splitTiles.end();)
        it = it->second.walk == m_walk ? std::next(it) : m_splitTiles.erase(it);
    // Nearest first; tiles at the same distance keep the walk's order.
    m_byDistance.clear();
    for (size_t i = 0; i < m_activeTiles.size(); ++i) {
        const double d = m_activeTiles[i]->distance();
        m_byDistance.emplace_back(std::isnan(d) ? std::numeric_limits<double>::infinity() : d, i);
    }
    std::sort(m_byDistance.begin(), m_byDistance.end());
    m_sorted.clear();
    for (const auto& entry : m_byDistance)
        m_sorted.push_back(std::move(m_activeTiles[entry.second]));
    m_activeTiles.swap(m_sorted);
    m_sorted.clear();
    std::set<std::string> providers;
    int32_t level = 0;
    bool drawable = false, anyReady = false;
    for (const Foundation::SharedPtr<TerrainTile>& tile : m_activeTiles) {
        level = std::max(level, tile->key().level);
        drawable = drawable || !tile->exhausted();
        // The source the chain actually uses (the list may have changed since it was made).
        if (tile->isReady()) {
            anyReady = true;
            if (Foundation::SharedPtr<TileSource> source = tile->currentSource())
                if (!source->provider.empty())
                    providers.insert(source->provider);
        }
    }
    m_currentLevel = level;
    std::vector<std::pair<int32_t, uint64_t>> keys;
    keys.reserve(m_activeTiles.size());
    for (const Foundation::SharedPtr<TerrainTile>& tile : m_activeTiles)
        keys.emplace_back(tile->key().serviceId, tile->key().key);
    std::sort(keys.begin(), keys.end());
    m_walkChanged = keys != m_walkedKeys || m_chainsMade != m_chainsAtWalkStart;
    m_walkedKeys.swap(keys);
    // Nothing drawn and nothing on its way: when files failed, every source there was failed.
    if (drawable) {
        if (anyReady) {
            m_failedSourceNames.clear();
            m_failureTold = false;
        }
    } else if (!m_failedSourceNames.empty() && !m_failureTold) {
        m_failureDue = true;
        m_failureTold = true;
    }
    m_providersChanged = false;
    if (!providers.empty()) {
        Json::Value callback(Json::objectValue);
        callback["action"] = "providers";
        Json::Value& list = callback["providers"] = Json::Value(Json::arrayValue);
        for (const std::string& provider : providers)
            list.append(provider);
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        const std::string text = Json::writeString(writer, callback) + "\n";
        if (text != m_providersJson) {
            m_providersChanged = true;
            m_providersJson = text;
        }
    }
    m_frame = nullptr;
    m_lock.unlock();
}

bool TerrainTraverse::settled() const
{
    if (m_walkChanged || m_deferredListClear.load())
        return false;
    const auto ready = [](const Foundation::SharedPtr<TerrainTile>& tile) { return tile->isReady() || tile->exhausted(); };
    return std::all_of(m_activeTiles.begin(), m_activeTiles.end(), ready) &&
           std::all_of(m_poleTiles.begin(), m_poleTiles.end(), ready);
}

const TerrainTraverse::PreviousTile* TerrainTraverse::previousEntry(const Platform::TileKey& key)
{
    // The view test, the level test and the request of a key ask one after the other.
    if (m_previousMemo.valid && m_previousMemo.key == key.key && m_previousMemo.serviceId == key.serviceId)
        return m_previousMemo.entry;
    m_previousMemo = PreviousMemo{key.key, key.serviceId, m_previousByKey.find(key), true};
    return m_previousMemo.entry;
}

TerrainTile* TerrainTraverse::previousTile(const Platform::TileKey& key)
{
    const PreviousTile* entry = previousEntry(key);
    return entry ? entry->tile : nullptr;
}

const Foundation::SharedPtr<TileBounds>& TerrainTraverse::boundsOf(TerrainTile* tile, const Platform::TileKey& key)
{
    // The box cache's answer for the key it was last asked: asked again straight away (the
    // level test and the request after the view test), it would give the same box and leave
    // the cache's order as it is. Handed out by reference: a copy per question costs two atomic
    // count changes.
    BoundsMemo& memo = m_boundsMemo;
    if (memo.bounds && memo.key == key.key && memo.serviceId == key.serviceId && memo.tile == tile)
        return memo.bounds;
    memo.bounds = m_lodContext->getTileBounds(tile, key);
    memo.key = key.key;
    memo.serviceId = key.serviceId;
    memo.tile = tile;
    return memo.bounds;
}

bool TerrainTraverse::isCulled(const Platform::TileKey& key)
{
    return m_lodContext->isCulled(*m_frame->camera, *boundsOf(previousTile(key), key));
}

bool TerrainTraverse::isTileReady(const Platform::TileKey& key)
{
    TerrainTile* tile = previousTile(key);
    return tile && tile->isReady();
}

bool TerrainTraverse::needsOwnTile(bool childrenTraversed, const Platform::TileKey& key, bool visible)
{
    (void)key, (void)visible;
    return !childrenTraversed;
}

int32_t TerrainTraverse::deepestLevel() const
{
    const int32_t deepest = std::max(m_sources ? m_sources->deepestLevel() : 0, m_groundLevel);
    // Without a map geometry, the height sources' windows make the ground finer.
    return m_haveGeometry || !m_sources ? deepest : std::max(deepest, m_sources->deepestHeightWindowLevel());
}

bool TerrainTraverse::groundErrorVisible(const Platform::TileKey& key)
{
    Compositing::Composite* composite = m_owner ? m_owner->getComposite() : nullptr;
    if (!composite || !composite->isGeocentric())
        return true;
    const Platform::Camera& camera = *m_frame->camera;
    // A mesh has at least 8 edges a side; a straight edge of length s sags s^2 / 8R under the
    // curved earth.
    constexpr double kRadius = 6378137.0;
    double latitude = 0.0, longitude = 0.0;
    Geodesy::mercatorToDegrees(0.0, (key.bounds[1] + key.bounds[3]) * 0.5, latitude, longitude);
    const double edge = (key.bounds[2] - key.bounds[0]) * std::cos(latitude * M_PI / 180.0) / 8.0;
    const double sag = edge * edge / (8.0 * kRadius);
    double pixel = 1.0;
    if (camera.isOrthographic()) {
        pixel = std::hypot(camera.orthoSize[0], camera.orthoSize[1]) /
                std::hypot(double(camera.viewportWidth), double(camera.viewportHeight));
    } else {
        const Foundation::SharedPtr<TileBounds>& box = boundsOf(previousTile(key), key);
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        double squared = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const double d = eye[axis] - std::clamp(eye[axis], box->min[axis], box->max[axis]);
            squared += d * d;
        }
        pixel = std::sqrt(squared) * camera.pixelSize;
    }
    // Heights alone (no map geometry) are picked on their mesh: it follows them to within a
    // metre of the curved earth, as the map geometry's ground does, however far it is seen from.
    if (!m_haveGeometry)
        pixel = std::min(pixel, 1.0);
    return sag > pixel;
}

bool TerrainTraverse::shouldRefine(const Platform::TileKey& key, bool visible)
{
    if (key.level >= deepestLevel())
        return false;
    // Below the pictures' deepest level only the ground gets finer: worth it while its error shows.
    if (key.level >= m_sources->deepestLevel() && !groundErrorVisible(key))
        return false;
    TerrainTile* tile = previousTile(key);
    return m_lodContext->mayRefine(tile, key) && m_lodContext->shouldRefine(key, visible, *boundsOf(tile, key));
}

bool TerrainTraverse::requestTile(const Platform::TileKey& key, bool visible)
{
    // One probe finds the key or makes its entry, filled below (a key no chain is made for
    // keeps an empty one and answers not ready again).
    bool added = false;
    TerrainTile*& requested = m_requestedTiles.insert(key, added);
    if (!added)
        return requested && requested->isReady();
    const Platform::Camera& camera = *m_frame->camera;
    const PreviousTile* previous = previousEntry(key);
    if (previous && m_previousTiles[previous->slot]) {
        Foundation::SharedPtr<TerrainTile> tile = std::move(m_previousTiles[previous->slot]);
        TerrainTile* taken = tile.get();
        const bool kept = taken->updatePriority(camera, boundsOf(taken, key), visible, m_lodContext->targetMap);
        requested = taken;
        if (kept) {
            m_activeTiles.push_back(std::move(tile));
        } else {
            m_failedTiles[key] = true;
            m_failedSourceNames.insert(taken->failedSources().begin(), taken->failedSources().end());
            m_droppedTiles.push_back(std::move(tile));
        }
        return taken->isReady();
    }
    const auto split = m_splitTiles.find(key);
    if (split != m_splitTiles.end() && split->second.tile->groundLevel() == m_groundLevel) {
        split->second.walk = m_walk;
        const Foundation::SharedPtr<TerrainTile>& tile = split->second.tile;
        requested = tile.get();
        return tile->isReady();
    }
    Foundation::SharedPtr<TerrainTile> tile = m_sources->createTile(key, visible, m_groundLevel);
    if (!tile)
        return false;
    ++m_chainsMade;
    if (tile->acceptsLoaderOption())
        tile->setLoaderOption(m_geometryLink);
    // A tile without data at its level but with some deeper is not drawn: the walk splits it.
    if (!tile->exhaustedWithDeeperCoverage()) {
        tile->updatePriority(camera, boundsOf(tile.get(), key), visible, m_lodContext->targetMap);
        m_activeTiles.push_back(tile);
    } else {
        m_splitTiles[key] = SplitTile{tile, m_walk};
    }
    requested = tile.get();
    return tile->isReady();
}

void TerrainTraverse::showLoadedDescendants(const Platform::TileKey& key, bool anyDepth)
{
    // Only a ready tile of the last walk can stand in. While everything is still loading (a new
    // view), one look over the last walk's tiles spares a search per tile for the rest of the walk.
    if (m_readyPrevious == ReadyPrevious::Unknown) {
        m_readyPrevious = ReadyPrevious::None;
        for (const Foundation::SharedPtr<TerrainTile>& tile : m_previousTiles)
            if (tile && tile->isReady()) {
                m_readyPrevious = ReadyPrevious::Some;
                break;
            }
    }
    if (m_readyPrevious == ReadyPrevious::None)
        return;
    std::vector<Platform::TileKey> candidates;
    std::set<Platform::TileKey, Platform::TileKeyLess> kept;
    // The tiles that may lie under the key, in the order of the last walk's list.
    std::vector<size_t>& slots = m_descendantSlots;
    slots.clear();
    uint64_t first = 0;
    if (m_quadtreeOrderUsable && quadtreeCode(key, first)) {
        const uint64_t end = first + (uint64_t(1) << (2 * (kCodeLevels - key.level)));
        // The walk asks about tiles in quadtree order, so the range of the next key starts at or
        // after the last one's: the search goes on from there, and from the front otherwise.
        const QuadtreeEntry from{key.serviceId, first, 0};
        auto it = m_quadtreeOrder.begin();
        if (m_descendantCursor <= m_quadtreeOrder.size() &&
            (m_descendantCursor == 0 || m_quadtreeOrder[m_descendantCursor - 1] < from)) {
            it += static_cast<std::ptrdiff_t>(m_descendantCursor);
            while (it != m_quadtreeOrder.end() && *it < from)
                ++it;
        } else {
            it = std::lower_bound(m_quadtreeOrder.begin(), m_quadtreeOrder.end(), from);
        }
        m_descendantCursor = static_cast<size_t>(it - m_quadtreeOrder.begin());
        for (; it != m_quadtreeOrder.end() && it->serviceId == key.serviceId && it->code < end; ++it)
            slots.push_back(it->slot);
        if (slots.size() > 1)
            std::sort(slots.begin(), slots.end());
    } else {
        for (size_t slot = 0; slot < m_previousTiles.size(); ++slot)
            slots.push_back(slot);
    }
    for (size_t slot : slots) {
        const Foundation::SharedPtr<TerrainTile>& tile = m_previousTiles[slot];
        if (!tile)
            continue;
        const Platform::TileKey& k = tile->key();
        if (k.serviceId != key.serviceId || k.level < key.level)
            continue;
        const int32_t d = std::min(k.level - key.level, 31);
        if ((k.x >> d) != key.x || (k.y >> d) != key.y)
            continue;
        if (tile->isReady() && (anyDepth || k.level - key.level <= 3)) {
            candidates.push_back(k);
            kept.insert(k);
        }
    }
    // Only the coarsest: a candidate under another candidate stays hidden.
    for (const Platform::TileKey& c : candidates) {
        for (int32_t level = key.level + 1; level < c.level; ++level) {
            Platform::TileKey ancestor = ancestorOf(c, level);
            ancestor.serviceId = c.serviceId;
            if (kept.count(ancestor))
                kept.erase(c);
        }
    }
    for (const Platform::TileKey& c : candidates)
        if (kept.count(c))
            requestTile(c, anyDepth);
}

bool TerrainTraverse::takeFailureReport(std::vector<std::string>& sourceNames)
{
    if (!m_failureDue)
        return false;
    m_failureDue = false;
    sourceNames.assign(m_failedSourceNames.begin(), m_failedSourceNames.end());
    return true;
}

void TerrainTraverse::clear(bool deferListClear)
{
    // Drawing and other layers' queries read the same lists from their threads.
    Threading::ScopedWriteLock lock(m_lock);
    m_failedSourceNames.clear();
    m_failureDue = false;
    m_failureTold = false;
    m_previousTiles.clear();
    m_failedTiles.clear();
    m_previousByKey.clear();
    m_previousByKeyKept = false;
    m_quadtreeOrder.clear();
    m_orderKeys.clear();
    m_orderTiles.clear();
    m_quadtreeOrderUsable = false;
    m_requestedTiles.clear();
    m_droppedTiles.clear();
    m_splitTiles.clear();
    m_previousMemo = PreviousMemo();
    m_boundsMemo = BoundsMemo();
    m_lodContext->clear();
    m_walkChanged = true;
    m_deferredListClear = deferListClear;
}

void TerrainTraverse::upVector(const double position[3], double out[3]) const
{
    out[0] = 0.0;
    out[1] = 0.0;
    out[2] = 1.0;
    Compositing::Composite* composite = m_owner ? m_owner->getComposite() : nullptr;
    if (composite) {
        composite->getUpVector(position, out);
        return;
    }
    // The terrain's default world is earth-centred.
    double up[3] = {position[0], position[1], position[2]};
    if (normalize(up))
        std::copy(up, up + 3, out);
}

float TerrainTraverse::fadeOpacity(const double eye[3], const double target[3], const double up[3], float angle)
{
    double v[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    double n[3] = {up[0], up[1], up[2]};
    if (!normalize(v) || !normalize(n))
        return 1.0f;
    const double dot = std::clamp(v[0] * n[0] + v[1] * n[1] + v[2] * n[2], -1.0, 1.0);
    const double opacity = 1.0 - std::acos(dot) / angle;
    return static_cast<float>(std::clamp(opacity, 0.0, 1.0));
}

void TerrainTraverse::drawTile(Render::RenderList& list, Render::RenderableMesh& drawable, int32_t layerId,
                               int32_t priority, const TileSource* source, const double fade[3][3])
{
    for (Render::MeshPart& part : drawable.parts) {
        part.material.stencilFunction = 7;
        part.material.stencilPass = 2;
        part.material.stencilReference = priority;
        if (!source)
            continue;
        part.material.colour[3] = source->opacity;
        if (part.layerCount == -1)
            continue;
        const size_t count = source->children.size();
        for (size_t i = 0; i < count && static_cast<int32_t>(i) <= part.layerCount; ++i) {
            TileSource& child = *source->children[i];
            if (child.fadeOutAngle > 0.0f)
                child.opacity = fadeOpacity(fade[0], fade[1], fade[2], child.fadeOutAngle);
            const int32_t j = static_cast<int32_t>(i) + (source->type == TileSource::Type2D ? 1 : 0);
            if (j == 0)
                part.material.colour[3] = child.opacity;
            // A layer whose image failed stays without opacity.
            else if (j <= Render::MeshPart::kLayerCount && part.layerTextures[j - 1] != 0)
                part.layerOpacities[j - 1] = child.opacity;
        }
    }
    list.items.push_back(Render::RenderItem{&drawable, drawable.kind, 1.0f, static_cast<uint32_t>(layerId), 0});
    list.passMask |= drawable.passMask;
}

void TerrainTraverse::collectRenderables(Compositing::LayerFrameContext& context, int32_t layerId)
{
    if (m_deferredListClear.load()) {
        Threading::ScopedWriteLock lock(m_lock);
        if (m_deferredListClear.exchange(false)) {
            m_previousTiles.clear();
            m_activeTiles.clear();
        }
    }
    if (!context.camera || !context.renderList)
        return;
    Threading::ScopedReadLock lock(m_lock);
    const Platform::Camera& camera = *context.camera;
    double fade[3][3] = {{camera.eye.x, camera.eye.y, camera.eye.z}, {camera.target.x, camera.target.y, camera.target.z}};
    upVector(fade[1], fade[2]);
    int32_t priority = 255;
    for (const Foundation::SharedPtr<TerrainTile>& tile : m_activeTiles) {
        Render::RenderableMesh* drawable = tile->getRenderable(true);
        if (!drawable || !boxVisible(camera, *drawable))
            continue;
        const Foundation::SharedPtr<TileSource> source = tile->currentSource();
        drawTile(*context.renderList, *drawable, layerId, priority, source.get(), fade);
        priority = std::max(priority - 1, 0);
    }
    for (const Foundation::SharedPtr<TerrainTile>& pole : m_poleTiles)
        if (Render::RenderableMesh* drawable = pole->getRenderable(true))
            drawTile(*context.renderList, *drawable, layerId, priority, nullptr, fade);
}

void TerrainTraverse::getActiveTiles(Services::TileKeySet& out, const Services::TileLevelMapping& mapping)
{
    Threading::ScopedReadLock lock(m_lock);
    Services::TileKeySet found;
    for (const Foundation::SharedPtr<TerrainTile>& tile : m_activeTiles) {
        const Platform::TileKey& k = tile->key();
        if (k.level < mapping.first)
            continue;
        int32_t target = mapping.last;
        if (k.level < mapping.last) {
            const size_t index = static_cast<size_t>(k.level - mapping.first);
            target = index < mapping.table.size() ? mapping.table[index] : -1;
            // Finer than the tile: its descendants are not known here, the tile stands for itself.
            if (target < 0 || target > k.level)
                target = k.level;
        }
        Platform::TileKey key = k;
        if (target != k.level) {
            key = ancestorOf(k, target);
            key.serviceId = k.serviceId;
        }
        if (found.count(key))
            continue;
        double lat0, lon0, lat1, lon1;
        Geodesy::mercatorToDegrees(key.bounds[0], key.bounds[1], lat0, lon0);
        Geodesy::mercatorToDegrees(key.bounds[2], key.bounds[3], lat1, lon1);
        key.bounds[0] = std::min(lon0, lon1);
        key.bounds[1] = std::min(lat0, lat1);
        key.bounds[2] = std::max(lon0, lon1);
        key.bounds[3] = std::max(lat0, lat1);
        found.insert(key);
    }
    out.insert(found.begin(), found.end());
}

bool TerrainTraverse::sampleHeight(const double position[3], TerrainHeightSample& result)
{
    // Deeper than any ground lies below a place: half the earth's radius.
    constexpr double kFarSide = 3000000.0;
    Threading::ScopedReadLock lock(m_lock);
    double up[3];
    upVector(position, up);
    int32_t best = 2;
    bool found = false;
    for (const Foundation::SharedPtr<TerrainTile>& tile : m_activeTiles) {
        const int32_t level = tile->key().level;
        if (level <= best)
            continue;
        Render::RenderableMesh* drawable = tile->getRenderable(false);
        double distance = std::numeric_limits<double>::max();
        double point[3];
        if (drawable && drawable->intersectFromAbove(position, up, distance, point) >= 0) {
            // The line down meets the globe's far side too: a tile there (say, still drawn for a
            // view before a jump) is no ground of this place.
            const double below = (position[0] - point[0]) * up[0] + (position[1] - point[1]) * up[1] +
                                 (position[2] - point[2]) * up[2];
            if (below > kFarSide)
                continue;
            std::copy(point, point + 3, result.point);
            result.level = level;
            best = level;
            found = true;
        }
    }
    return found;
}

bool TerrainTraverse::intersectRay(const double origin[3], const double direction[3], TerrainRayHit& hit)
{
    Threading::ScopedReadLock lock(m_lock);
    double best = std::numeric_limits<double>::max();
    bool found = false;
    for (const Foundation::SharedPtr<TerrainTile>& tile : m_activeTiles) {
        Render::RenderableMesh* drawable = tile->getRenderable(false);
        if (!drawable || !rayMeetsBox(origin, direction, *drawable))
            continue;
        double distance = std::numeric_limits<double>::max();
        double point[3], normal[3];
        // A pick through the crack between two height-map meshes stops at the skirt drawn there.
        if (const auto* heights = dynamic_cast<const TileGeometryLoader*>(drawable)) {
            if (!heights->intersectRayOrSkirt(origin, direction, point, normal))
                continue;
        } else if (drawable->intersect(origin, direction, distance, point, normal) < 0) {
            continue;
        }
        const double d = std::sqrt((origin[0] - point[0]) * (origin[0] - point[0]) +
                                   (origin[1] - point[1]) * (origin[1] - point[1]) +
                                   (origin[2] - point[2]) * (origin[2] - point[2]));
        if (d < best) {
            best = d;
            hit.level = tile->key().level;
            std::copy(point, point + 3, hit.point);
            std::copy(normal, normal + 3, hit.normal);
            found = true;
        }
    }
    return found;
}

} // namespace Map3D
