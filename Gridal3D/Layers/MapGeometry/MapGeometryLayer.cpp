// The map geometry layer: height sources, elevation data, the mesh cache, builds, height
// queries, tile boxes and the "annotate" command.
#include "MapGeometry/MapGeometryLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Map2D/IMap2DTileService.h"
#include "Orvex/IProjection.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace MapGeometry {

namespace {

const char* const kAnnotatePrototype =
    "bool MapGeometry::MapGeometryLayer::annotate(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// Works in place on `count` points of three doubles each. Equal or null projections count as
// success and leave the points as they are, so callers need no test of their own before
// converting.
bool convertPoint(Orvex::IProjection* from, Orvex::IProjection* to, double* p, int32_t count = 1)
{
    return !MapGeometry::IMapGeometryService::differs(from, to) || from->transform(*to, p, 1, count);
}

// The grid only points into the bitmap's pixels, so the bitmap must outlive it. Anything but
// format 15 with at least width x height floats is refused and leaves `grid` untouched.
bool asGrid(const Foundation::Bitmap& bitmap, Map2D::HeightGrid& grid)
{
    // Negative sizes become 0 and are refused below. The product is taken in 64 bits, so large
    // sizes cannot overflow an int and slip past the length test.
    const uint64_t count = static_cast<uint64_t>(std::max(bitmap.width, 0)) * std::max(bitmap.height, 0);
    if (bitmap.format != 15 || count == 0 || bitmap.pixels.size() < count * sizeof(float))
        return false;
    grid.samples = reinterpret_cast<const float*>(bitmap.pixels.data());
    grid.width = bitmap.width;
    grid.height = bitmap.height;
    return true;
}

// Both edges count as inside here, unlike the tile tests of the samplers, which leave out a tile's
// upper edges.
bool insideExtent(const Map2D::IMap2DTileService& source, double x, double y)
{
    const Map2D::ExtentBox& e = source.maxExtent;
    return x >= e.min[0] && x <= e.max[0] && y >= e.min[1] && y <= e.max[1];
}

// Overwrites the key's bounds with those the source gives for the tile, in the order min x, min y,
// max x, max y and in the source's own projection.
void keyBounds(const Map2D::IMap2DTileService& source, Platform::TileKey& key)
{
    Foundation::Vector2d min, max;
    source.tileBounds(key, min, max);
    key.bounds[0] = min.x;
    key.bounds[1] = min.y;
    key.bounds[2] = max.x;
    key.bounds[3] = max.y;
}

} // namespace

// One height tile met while building: its key and its heights, kept alive for the build.
struct MapGeometryLayer::LocalTile {
    Platform::TileKey key;
    Heights heights;
};

// Neighbour lookups of the height sampler: over a build's own tiles, or over the whole
// elevation data (each hit kept alive until the table goes).
class MapGeometryLayer::HeightTable : public Map2D::IHeightTileTable {
public:
    // With a null `local`, every lookup goes to the layer's whole elevation data.
    HeightTable(MapGeometryLayer& layer, const std::map<Identity, LocalTile>* local) : m_layer(layer), m_local(local) {}

    // True means the tile is registered, not that it has samples: a tile known to be empty, or one
    // `asGrid` refuses, gives true with a default grid.
    bool find(uint64_t key, int32_t serviceId, Map2D::HeightGrid& grid) const override
    {
        Heights heights;
        const LocalTile* local = nullptr;
        if (m_local) {
            const auto found = m_local->find({key, serviceId});
            if (found != m_local->end())
                local = &found->second;
        }
        if (local) {
            heights = local->heights;
        } else {
            // A neighbour the build did not gather (across the 180 degree meridian) is looked
            // up among all the heights.
            std::lock_guard<std::mutex> lock(m_layer.m_elevationMutex);
            const auto found = m_layer.m_elevation.find({key, serviceId});
            if (found == m_layer.m_elevation.end())
                return false;
            // Only the shared pointer is copied under the lock. The samples are read after it is
            // released, and a removal meanwhile cannot free them.
            heights = found->second;
        }
        grid = Map2D::HeightGrid();
        if (heights)
            asGrid(*heights, grid);
        // The grid handed out points into these heights, so they are held until the table goes. As
        // lookups append here without a lock, each table belongs to the one call that made it.
        m_kept.push_back(heights);
        return true;
    }

private:
    MapGeometryLayer& m_layer;
    const std::map<Identity, LocalTile>* m_local;
    mutable std::vector<Heights> m_kept;
};

MapGeometryLayer::MapGeometryLayer(int32_t id) : Compositing::IBaseLayer(id)
{
    projection();
    m_ownCommands.add("annotate", [this](const Json::Value& params, Json::Value& answer, Json::Value& results) {
        return annotate(params, answer, results);
    });
    m_ownCommands.add("configure", [this](const Json::Value& params, Json::Value& answer, Json::Value& results) {
        return configure(params, answer, results);
    });
}

MapGeometryLayer::~MapGeometryLayer() = default;

Compositing::IBaseLayer* MapGeometryLayer::create(int32_t id)
{
    return new MapGeometryLayer(id);
}

bool MapGeometryLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                   Json::Value& results)
{
    // The layer's own commands come first, so a base command of the same name is not reached.
    if (m_ownCommands.contains(name))
        return m_ownCommands.call(name, params, answer, results);
    return Compositing::IBaseLayer::callCommand(name, params, answer, results);
}

// Left empty because the constructor has already put this layer's commands into `m_ownCommands`.
void MapGeometryLayer::registerCommands() {}

// Watches the height scale and offset of the sources, which can change without any call to this
// layer. A difference from the last seen list, in a value, the order or the number of sources,
// makes the meshes built so far stale.
void MapGeometryLayer::update(Compositing::LayerFrameContext&)
{
    std::vector<std::pair<double, double>> settings;
    {
        std::shared_lock<std::shared_mutex> lock(m_sourceLock);
        for (const Map2D::IMap2DTileService* source : m_sources)
            settings.emplace_back(source->heightScale, source->heightOffset);
    }
    if (settings == m_heightSettings)
        return;
    // Coming from an empty list there are no earlier settings to differ from, so the first ones
    // are only noted. Once all sources are gone the list is empty again, and the next source
    // counts as first once more.
    const bool first = m_heightSettings.empty();
    m_heightSettings = std::move(settings);
    if (first)
        return;
    clearCache();
    // Emptying the cache only affects later builds. Raising the generation is what tells holders
    // of finished meshes to have them built again.
    advanceMeshGeneration();
}

bool MapGeometryLayer::geocentric() const
{
    Compositing::Composite* composite = getComposite();
    return composite && composite->isGeocentric();
}

// ---- Height sources ----

bool MapGeometryLayer::onAttached()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return true;
    const std::vector<Compositing::IBaseLayer*> layers = composite->getAttachedLayers();
    // Walked from the last layer to the first: of two sources that sort as equal, the one listed
    // earlier lands nearer the back of `m_sources`, where builds and queries look first.
    for (size_t i = layers.size(); i-- > 0;) {
        if (layers[i] != this)
            addHeightSource(layers[i]);
    }
    return true;
}

void MapGeometryLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    if (layer != this)
        addHeightSource(layer);
}

void MapGeometryLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (layer != this)
        removeHeightSource(layer);
}

// Takes only tile services flagged as height maps; other layers give false and change nothing. The
// pointer is kept without ownership, so `removeHeightSource` must run before the layer is
// destroyed.
bool MapGeometryLayer::addHeightSource(Compositing::IBaseLayer* layer)
{
    auto* source = dynamic_cast<Map2D::IMap2DTileService*>(layer);
    if (!source || !(source->flags & Map2D::IMap2DTileService::FlagIsHeightmap))
        return false;
    {
        std::unique_lock<std::shared_mutex> lock(m_sourceLock);
        m_sources.push_back(source);
        // The stable sort keeps the order of arrival among equals. Since sources are asked from
        // the back, the latest of equal rank is asked first.
        std::stable_sort(m_sources.begin(), m_sources.end(), Compositing::IBaseLayer::sort);
    }
    // The source lock is released by now. It has to be, because `recomputeMaxLevel` takes it again
    // and a shared mutex must not be locked twice by one thread.
    clearCache();
    recomputeMaxLevel();
    return true;
}

bool MapGeometryLayer::removeHeightSource(Compositing::IBaseLayer* layer)
{
    auto* source = dynamic_cast<Map2D::IMap2DTileService*>(layer);
    if (!source || !(source->flags & Map2D::IMap2DTileService::FlagIsHeightmap))
        return false;
    {
        // The exclusive lock waits for builds and queries, which hold it shared for as long as
        // they use source pointers. After this block none of them can still reach the removed
        // source.
        std::unique_lock<std::shared_mutex> lock(m_sourceLock);
        // Drops every entry of the source, should it have been added more than once.
        const auto end = std::remove(m_sources.begin(), m_sources.end(), source);
        if (end == m_sources.end())
            return false;
        m_sources.erase(end, m_sources.end());
    }
    clearCache();
    recomputeMaxLevel();
    return true;
}

void MapGeometryLayer::recomputeMaxLevel()
{
    std::shared_lock<std::shared_mutex> lock(m_sourceLock);
    // Without sources the last value stays, which is 99 until a first source has been added.
    // `sampleHeight` compares the asked level with it when it finds no heights.
    if (m_sources.empty())
        return;
    int32_t highest = std::numeric_limits<int32_t>::min();
    for (Map2D::IMap2DTileService* source : m_sources)
        highest = std::max(highest, source->getMaxLod());
    maxSourceLevel.store(highest);
}

int32_t MapGeometryLayer::groundLevel() const
{
    // The widest vertex spacing that still shows the ground as it is, in Web Mercator metres.
    double spacing = std::numeric_limits<double>::infinity();
    {
        std::shared_lock<std::shared_mutex> lock(m_sourceLock);
        for (Map2D::IMap2DTileService* source : m_sources) {
            double r = source->resolution(source->getMaxLod());
            // A geographic source gives its resolution in degrees: 0.001 degrees become about 111
            // m.
            if (source->projection && source->projection->geographic)
                r *= kMetresPerDegree;
            // The finest source decides. A resolution of 0 or below is left out, as it would drive
            // the level to its cap of 28.
            if (r > 0.0)
                spacing = std::min(spacing, r);
        }
    }
    // Without heights the ground is the ellipsoid's, which the tiles have always been cut at.
    if (!std::isfinite(spacing))
        return 0;
    // A straight edge of length s between two points on a sphere of radius R sags s^2 / 8R
    // below it in the middle: edges up to sqrt(8 R x 1 m) stay within a metre.
    if (geocentric())
        spacing = std::min(spacing, std::sqrt(8.0 * 6378137.0 * 1.0));
    // The meshes of fine tiles have the fewest vertices a mesh may have.
    const double vertices = std::max(minSubdivision.load(), 1);
    double width = kWorldWidth / unitScale.load();
    int32_t level = 0;
    // A little slack: a spacing exactly that of a level is that level despite rounding.
    while (width / vertices > spacing * (1.0 + 1e-9) && level < 28) {
        width *= 0.5;
        ++level;
    }
    return level;
}

void MapGeometryLayer::setProjection(Orvex::IProjection* target)
{
    setTargetProjection(target);
    // Cached meshes and their boxes hold coordinates of the former target. The new target is
    // stored first, so a build that starts after the clearing already uses it.
    clearCache();
}

// Picks the finest level whose resolution is still no finer than the box asks for. If the box asks
// for 50 units and levels 11 and 12 have 76.4 and 38.2, the loop stops at 12 and takes 11. False
// means the source does not overlap the box or is too fine for it.
bool MapGeometryLayer::sourceLevel(Map2D::IMap2DTileService& source, const double box[4], int32_t& level)
{
    const Map2D::ExtentBox& e = source.maxExtent;
    // A box that merely touches the extent does not overlap it. Written as a negation so that NaN
    // bounds are refused too.
    if (!(box[2] > e.min[0] && box[0] < e.max[0] && box[3] > e.min[1] && box[1] < e.max[1]))
        return false;
    // The resolution wanted, from the box's diagonal. A single point has a diagonal of 0, never
    // exceeds a level's resolution and so gets the finest level.
    const double a = std::hypot(box[2] - box[0], box[3] - box[1]) / 255.0 * source.lodFactor;
    const int32_t minLevel = source.getMinLod();
    const int32_t maxLevel = source.getMaxLod();
    level = maxLevel;
    for (int32_t i = minLevel; i <= maxLevel; ++i) {
        if (a > source.resolution(i)) {
            level = std::max(i - 1, minLevel);
            break;
        }
    }
    // Raising the level to the display minimum can make it too fine for the box. With 50 wanted
    // and a minimum at a level of 19.1, the test below fails and the source is passed over.
    level = std::max(level, source.minDisplayLod);
    return a <= source.resolution(level);
}

// ---- Elevation data ----

void MapGeometryLayer::addElevationData(const Platform::TileKey& key, const Foundation::Bitmap& heights,
                                        const std::atomic<bool>* withdrawn)
{
    // Copied before the lock is taken, so builds looking up heights do not wait for the pixels.
    auto copy = std::make_shared<const Foundation::Bitmap>(heights);
    std::lock_guard<std::mutex> lock(m_elevationMutex);
    // Checked under the lock the withdrawal takes: a tile taken back stays gone.
    if (withdrawn && withdrawn->load())
        return;
    m_elevation[identity(key)] = std::move(copy);
    // Raised after the heights are in place, so whoever sees the new number also finds them. An
    // empty bitmap adds no heights and gives no reason to build again.
    if (!heights.pixels.empty())
        advanceElevationGeneration();
}

void MapGeometryLayer::removeElevationData(const Platform::TileKey& key)
{
    // Builds that already fetched these heights keep them through their shared pointer. Cached
    // meshes made from them stay, and no generation is raised.
    std::lock_guard<std::mutex> lock(m_elevationMutex);
    m_elevation.erase(identity(key));
}

// `registered` tells a tile that has not arrived (false) from one known to have no samples (true,
// with an empty bitmap).
MapGeometryLayer::Heights MapGeometryLayer::heightsOf(const Platform::TileKey& key, bool& registered)
{
    std::lock_guard<std::mutex> lock(m_elevationMutex);
    const auto found = m_elevation.find(identity(key));
    registered = found != m_elevation.end();
    return registered ? found->second : Heights();
}

// Answers the samples not yet converted, starting at `level` and going to coarser levels for those
// still open. An answered sample is moved into `to` and flagged; the rest keep their request
// coordinates for the next source. The caller holds the source lock. `allDone` reports that no
// sample is left, the return value whether the source's loading state is 2; the two are
// independent.
bool MapGeometryLayer::heightsFromSource(Map2D::IMap2DTileService& source, Orvex::IProjection* from,
                                         Orvex::IProjection* to, const double boxIn[4], int32_t level,
                                         std::vector<GridSample>& samples, double* minimumHeight, bool& allDone)
{
    const double r = source.resolution(level);
    // The tile test below leaves out a tile's upper edges, so samples on the box's far edges
    // belong to the next tile. Two cells more on those sides make sure it is gathered.
    const double box[4] = {boxIn[0], boxIn[1], boxIn[2] + 2.0 * r, boxIn[3] + 2.0 * r};
    const int32_t lowest = std::max(source.getMinLod(), source.minDisplayLod);
    const bool wraps = source.wrapsAroundTheWorld();
    bool sampledAny = false;
    double lowestPoint[3] = {0.0, 0.0, std::numeric_limits<double>::max()};
    std::vector<size_t> sampledSamples;
    std::vector<double> positions, converted;
    for (int32_t L = level; L >= lowest && !allDone; --L) {
        Map2D::TileList tiles;
        source.tilesForView(L, box, tiles, 0, 0.0f, 0.0f);
        std::map<Identity, LocalTile> local;
        for (const Map2D::TileEntry& entry : tiles) {
            bool registered = false;
            Heights heights = heightsOf(entry.key, registered);
            // Tiles that are missing or known to be empty are left out, so their samples stay open
            // for a coarser level.
            if (heights && !heights->pixels.empty())
                local[identity(entry.key)] = LocalTile{entry.key, heights};
        }
        const HeightTable table(*this, &local);
        for (const auto& [id, tile] : local) {
            if (allDone)
                break;
            // Assumed true until a sample stays open. Each tile looks at all open samples, so the
            // flag survives only when this one answered the last of them, and both loops then end.
            allDone = true;
            Map2D::HeightGrid grid;
            if (!asGrid(*tile.heights, grid)) {
                allDone = false;
                continue;
            }
            const double* b = tile.key.bounds;
            // Only the tile whose right edge lies within one unit of half the world's width gets
            // the special treatment of that edge.
            const bool eastEdge = wraps && b[2] >= kWorldWidth / 2.0 - 1.0;
            // The samples this tile answers, converted to the target together: one call for the
            // tile instead of one a sample.
            sampledSamples.clear();
            positions.clear();
            for (size_t k = 0; k < samples.size(); ++k) {
                const GridSample& sample = samples[k];
                if (sample.converted())
                    continue;
                // Conversion works on a copy, so a sample this tile cannot answer still has its
                // request coordinates.
                double p[3] = {sample.x, sample.y, sample.z};
                Platform::Vector3 position{p[0], p[1], p[2]};
                bool sampled = false;
                if (convertPoint(from, source.projection, p)) {
                    position = Platform::Vector3{p[0], p[1], p[2]};
                    // The world's east edge belongs to the last column: no tile lies east of it.
                    if (eastEdge && position.x >= b[2] && position.x <= b[2] + 1e-6 * (b[2] - b[0]))
                        position.x = std::nextafter(b[2], b[0]);
                    // Lower edges belong to the tile and upper ones do not, so a sample on a
                    // shared edge has one owner. The height lookup comes last, as it writes the
                    // height into `position.z`.
                    sampled = position.x >= b[0] && position.y >= b[1] && position.x < b[2] && position.y < b[3]
                              && insideExtent(source, position.x, position.y)
                              && source.sampleHeight(tile.key, grid, table, position);
                }
                if (!sampled) {
                    allDone = false;
                    continue;
                }
                sampledSamples.push_back(k);
                positions.insert(positions.end(), {position.x, position.y, position.z});
            }
            // The source's coordinates are kept beside the converted ones because the lowest point
            // is looked for among them.
            converted = positions;
            const int32_t count = static_cast<int32_t>(sampledSamples.size());
            // Where the batch fails each point is tried alone, so one bad point spoils no other.
            const bool batch = count == 0 || convertPoint(source.projection, to, converted.data(), count);
            for (size_t n = 0; n < sampledSamples.size(); ++n) {
                const double* position = positions.data() + 3 * n;
                double* q = converted.data() + 3 * n;
                if (!batch && !convertPoint(source.projection, to, q)) {
                    allDone = false;
                    continue;
                }
                // Compared in the source's projection, since z need not be a height in the target:
                // in a geocentric one it is a coordinate along an axis.
                if (position[2] < lowestPoint[2])
                    std::copy(position, position + 3, lowestPoint);
                GridSample& sample = samples[sampledSamples[n]];
                sample.x = q[0];
                sample.y = q[1];
                sample.z = q[2];
                sample.flags |= 1u;
                sampledAny = true;
            }
        }
    }
    // Brought into the service projection so that minima of different sources can be compared. If
    // nothing was sampled or the conversion fails, the caller's value stays.
    if (sampledAny && minimumHeight && convertPoint(source.projection, projection(), lowestPoint))
        *minimumHeight = std::min(*minimumHeight, lowestPoint[2]);
    return source.loadingState == 2;
}

// ---- The mesh cache ----

bool MapGeometryLayer::findCached(const Platform::TileKey& key, TileGeometry* copy, double box[6])
{
    std::shared_ptr<const TileGeometry> found;
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        const auto at = m_cache.find(identity(key));
        if (at == m_cache.end())
            return false;
        // Splicing moves the node without invalidating its iterator, so the map entry needs no
        // change.
        m_recency.splice(m_recency.end(), m_recency, at->second);
        // Holding the mesh by shared pointer lets the large copy below run without the lock, even
        // if the entry is evicted meanwhile.
        found = at->second->second;
    }
    if (copy)
        *copy = *found;
    if (box)
        std::copy(found->bounds, found->bounds + 6, box);
    return true;
}

// The list runs from least to most recently used and the map points at its nodes. Every change
// must touch both under the one lock, or the map is left with dead iterators.
void MapGeometryLayer::storeCached(const TileGeometry& mesh)
{
    auto stored = std::make_shared<const TileGeometry>(mesh);
    const Identity id = identity(mesh.request.key);
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    const auto at = m_cache.find(id);
    if (at != m_cache.end()) {
        at->second->second = stored;
        m_recency.splice(m_recency.end(), m_recency, at->second);
        return;
    }
    if (m_cache.size() >= kCacheCapacity) {
        // The map entry goes first, because its key is read from the node that is removed next.
        m_cache.erase(m_recency.front().first);
        m_recency.pop_front();
    }
    m_recency.emplace_back(id, stored);
    m_cache[id] = std::prev(m_recency.end());
}

// Both go under one lock, as the map's iterators point into the list.
void MapGeometryLayer::clearCache()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_cache.clear();
    m_recency.clear();
}

// Only looks: the order of eviction stays as it was.
bool MapGeometryLayer::isCached(const Platform::TileKey& key)
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_cache.count(identity(key)) != 0;
}

// ---- Builds ----

bool MapGeometryLayer::buildTileGeometry(const Platform::TileKey& key, Orvex::IProjection* requestProjection,
                                         double height, TileGeometry& out)
{
    TileGeometryRequest request;
    request.key = key;
    request.projection = requestProjection;
    request.height = height;
    return buildTileGeometry(request, out);
}

bool MapGeometryLayer::buildTileGeometry(const TileGeometryRequest& request, TileGeometry& mesh)
{
    return buildRequest(request, mesh);
}

bool MapGeometryLayer::buildRequest(const TileGeometryRequest& request, TileGeometry& mesh)
{
    // The caller may pass in a mesh from an earlier build whose flag is still set.
    mesh.incomplete = false;
    if (findCached(request.key, &mesh, nullptr))
        return true;
    Orvex::IProjection* from = request.projection ? request.projection : projection();
    Orvex::IProjection* to = worldProjection();
    double minimumHeight = std::numeric_limits<double>::max();
    std::vector<GridSample> samples;
    int32_t n = 0;
    bool covered = false;
    bool lastComplete = true;
    bool allDone = false;
    {
        std::shared_lock<std::shared_mutex> lock(m_sourceLock);
        // Sources are asked from the back of the list. Each later one only fills the samples its
        // predecessors left open, and the loop ends once none is left.
        for (size_t i = m_sources.size(); i-- > 0 && !allDone;) {
            Map2D::IMap2DTileService& source = *m_sources[i];
            double box[6];
            if (!convertBox(from, source.projection, request.key.bounds, 2, box))
                continue;
            // The converted box holds min x, y, z and max x, y, z; the level choice needs only its
            // x and y.
            const double box2[4] = {box[0], box[1], box[3], box[4]};
            int32_t level = 0;
            if (!sourceLevel(source, box2, level))
                continue;
            covered = true;
            // The first source that covers the tile fixes the grid; the others fill the same
            // samples.
            if (samples.empty()) {
                // Halves 256 subdivisions for each doubling that brings the spacing up to the
                // source's resolution. A spacing of 3 against a resolution of 38.2 goes 6, 12, 24,
                // 48: four steps, so 16 subdivisions.
                double d = std::hypot(box2[2] - box2[0], box2[3] - box2[1]) / 256.0;
                int32_t steps = 0;
                // A degenerate box never grows: stop where the shift would end anyway.
                while (d < source.resolution(level) && steps < 32) {
                    d *= 2.0;
                    ++steps;
                }
                n = steps >= 32 ? 0 : (256 >> steps);
                // The upper limit is applied last and wins if the two settings contradict each
                // other. A degenerate box arrives here with 0 and gets the minimum.
                n = std::min(std::max(n, minSubdivision.load()), maxSubdivision.load());
                fillGrid(request, n, n, samples);
            }
            lastComplete = heightsFromSource(source, from, to, box2, level, samples, &minimumHeight, allDone);
        }
    }
    // Still empty only when no source covered the tile: it gets a flat grid whose size depends on
    // its level alone.
    if (samples.empty()) {
        n = flatGridSize(levelForBox(from, request.key.bounds));
        fillGrid(request, n, n, samples);
    }
    const bool built = buildMesh(mesh, request, samples, n, n, minimumHeight);
    // A mesh some of whose samples still wait for heights is neither final nor cached.
    mesh.incomplete = covered && (!lastComplete || !allDone);
    // Tiles without a covering source are not cached and are built afresh on each request.
    if (built && covered && !mesh.incomplete)
        storeCached(mesh);
    return built;
}

bool MapGeometryLayer::applyAnnotations(TileGeometry& mesh)
{
    uint32_t first = 0, count = 0;
    // A copy, not a reference: pressing may rebuild the mesh from this request, which overwrites
    // `mesh` and the request inside it.
    const TileGeometryRequest request = mesh.request;
    return applyAnnotations(request, mesh, first, count);
}

// ---- Boxes ----

bool MapGeometryLayer::getTileBoundingBox(const TileGeometryRequest& request, double box[6])
{
    // A cached mesh gives its real bounds. Otherwise the box is estimated from the configured
    // height limits.
    if (!findCached(request.key, nullptr, box))
        terrainBox(request.key, projection(), minHeight.load(), maxHeight.load(), 0.0, box);
    return true;
}

int32_t MapGeometryLayer::getTileBoundingBoxIn(Orvex::IProjection* boxProjection, const Platform::TileKey& key,
                                               double box[6], double height)
{
    // Here `height` is both the upper limit of fine tiles and the one height at which coarse ones
    // are sampled.
    if (!findCached(key, nullptr, box))
        terrainBox(key, boxProjection ? boxProjection : projection(), minHeight.load(), height, height, box);
    return 1;
}

// Fine tiles are boxed by their four corners at both heights, levels 0 to 2 by a grid of points at
// `coarse` alone. Points that cannot be converted are left out; if all fail, the box stays empty,
// its minimum above its maximum.
void MapGeometryLayer::terrainBox(const Platform::TileKey& key, Orvex::IProjection* from, double low, double high,
                                  double coarse, double box[6]) const
{
    Orvex::IProjection* to = worldProjection();
    resetBounds(box);
    auto grow = [&](double x, double y, double z) {
        double p[3] = {x, y, z};
        if (convertPoint(from, to, p))
            growBounds(box, p);
    };
    const double* b = key.bounds;
    if (key.level >= 3) {
        for (int i = 0; i < 4; ++i) {
            const double x = (i & 1) ? b[2] : b[0];
            const double y = (i & 2) ? b[3] : b[1];
            grow(x, y, low);
            grow(x, y, high);
        }
        return;
    }
    // Coarse tiles of a curved world bulge between their corners.
    const int32_t a = 8 / (std::max(key.level, 0) + 1);
    for (int32_t i = 0; i <= a; ++i)
        for (int32_t j = 0; j <= a; ++j)
            grow(b[0] + (b[2] - b[0]) * i / a, b[1] + (b[3] - b[1]) * j / a, coarse);
}

// ---- Heights ----

bool MapGeometryLayer::sampleHeight(Orvex::IProjection* pointProjection, int32_t level, const Platform::Vector3& in,
                                    Platform::Vector3& out, int32_t& usedLevel)
{
    // Set once a source's extent and levels include the point, even if it has no heights there
    // yet.
    bool coveredAny = false;
    {
        std::shared_lock<std::shared_mutex> lock(m_sourceLock);
        for (size_t i = m_sources.size(); i-- > 0;) {
            Map2D::IMap2DTileService& source = *m_sources[i];
            double p[3] = {in.x, in.y, in.z};
            if (!convertPoint(pointProjection, source.projection, p))
                continue;
            if (level < source.getMinLod() || !insideExtent(source, p[0], p[1]))
                continue;
            coveredAny = true;
            Platform::TileKey key;
            Heights heights;
            // Starts at the asked level, or the source's finest if that is coarser, and goes down
            // until a tile with samples turns up.
            for (int32_t L = std::min(level, source.getMaxLod()); L >= source.getMinLod(); --L) {
                source.tileKeyForPosition(Foundation::Vector2d{p[0], p[1]}, L, key);
                bool registered = false;
                heights = heightsOf(key, registered);
                if (heights && !heights->pixels.empty())
                    break;
                // An empty bitmap must not outlast the loop: a null pointer afterwards means that
                // no level had heights.
                heights.reset();
            }
            Map2D::HeightGrid grid;
            if (!heights || !asGrid(*heights, grid))
                continue;
            keyBounds(source, key);
            // A point on the tile's upper edges is not the tile's, as in the mesh sampler.
            if (!(p[0] < key.bounds[2] && p[1] < key.bounds[3]))
                continue;
            // No tiles are gathered for a single point, so neighbours are looked up among all the
            // heights.
            const HeightTable table(*this, nullptr);
            Platform::Vector3 position{p[0], p[1], p[2]};
            if (!source.sampleHeight(key, grid, table, position))
                continue;
            double q[3] = {position.x, position.y, position.z};
            if (!convertPoint(source.projection, pointProjection, q))
                continue;
            out = Platform::Vector3{q[0], q[1], q[2]};
            usedLevel = key.level;
            return true;
        }
    }
    // The point lies within a source but no height was found, and the question is finer than any
    // source goes: the answer is refused, with both outputs untouched.
    if (coveredAny && level > maxSourceLevel.load())
        return false;
    double p[3] = {in.x, in.y, in.z};
    Orvex::IProjection* service = projection();
    if (differs(service, pointProjection) && pointProjection->transform(*service, p, 1, 1)) {
        // The height is set to 0 in the service projection and the point converted back, because
        // clearing z in the caller's projection need not put it on the ground.
        p[2] = 0.0;
        if (!service->transform(*pointProjection, p, 1, 1)) {
            p[0] = in.x;
            p[1] = in.y;
            p[2] = 0.0;
        }
    } else {
        p[0] = in.x;
        p[1] = in.y;
        p[2] = 0.0;
    }
    out = Platform::Vector3{p[0], p[1], p[2]};
    usedLevel = 0;
    return true;
}

// The points are converted in place from one source's projection to the next, answered there and
// taken back at the end. The result speaks only of the loading of the sources asked: a point
// without heights gets 0 and does not turn it false.
bool MapGeometryLayer::sampleHeights(Orvex::IProjection* pointProjection, double* points, int32_t count,
                                     int32_t stride)
{
    if (!points || count <= 0)
        return true;
    // A stride too small for three doubles would make points overlap, so they are taken as tightly
    // packed, 24 bytes apart.
    if (stride < static_cast<int32_t>(3 * sizeof(double)))
        stride = 3 * sizeof(double);
    auto point = [&](int32_t i) {
        return reinterpret_cast<double*>(reinterpret_cast<char*>(points) + static_cast<size_t>(i) * stride);
    };
    std::vector<bool> done(static_cast<size_t>(count), false);
    size_t left = done.size();
    bool complete = true;
    // The projection the points are in at the moment. Every conversion must update it, or the way
    // back at the end starts from the wrong one.
    Orvex::IProjection* current = pointProjection;
    {
        std::shared_lock<std::shared_mutex> lock(m_sourceLock);
        for (size_t s = m_sources.size(); s-- > 0 && left > 0;) {
            Map2D::IMap2DTileService& source = *m_sources[s];
            if (differs(current, source.projection)) {
                for (int32_t i = 0; i < count; ++i)
                    current->transform(*source.projection, point(i), 1, 1);
                current = source.projection;
            }
            double box[4] = {kFloatMax, kFloatMax, -kFloatMax, -kFloatMax};
            std::vector<GridSample> samples(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) {
                const double* p = point(i);
                // Points already answered go in flagged as converted, so this source leaves them
                // alone.
                samples[i] = GridSample{p[0], p[1], p[2], 0.0f, 0.0f, static_cast<uint8_t>(done[i] ? 1 : 0)};
                box[0] = std::min(box[0], p[0]);
                box[1] = std::min(box[1], p[1]);
                box[2] = std::max(box[2], p[0]);
                box[3] = std::max(box[3], p[1]);
            }
            int32_t level = 0;
            if (!sourceLevel(source, box, level))
                continue;
            bool allDone = false;
            // Source and target are the same projection here, so x and y come back unchanged and
            // only z is copied. The call stands left of `&&` so that it runs even after an
            // incomplete source.
            complete = heightsFromSource(source, current, current, box, level, samples, nullptr, allDone) && complete;
            for (int32_t i = 0; i < count; ++i) {
                if (!done[i] && samples[i].converted()) {
                    point(i)[2] = samples[i].z;
                    done[i] = true;
                    --left;
                }
            }
        }
    }
    // Open points get 0 while still in the last source's projection, where z is the height, and
    // only then go back to the caller's.
    for (int32_t i = 0; i < count; ++i) {
        if (!done[i])
            point(i)[2] = 0.0;
        if (differs(current, pointProjection))
            current->transform(*pointProjection, point(i), 1, 1);
    }
    return complete;
}

// Each source is asked at the one level that suits the box; coarser tiles do not stand in. Sources
// that do not cover it are skipped, so without sources the answer is true.
bool MapGeometryLayer::requestArea(Orvex::IProjection* boxProjection, const double box[6])
{
    std::shared_lock<std::shared_mutex> lock(m_sourceLock);
    for (size_t s = m_sources.size(); s-- > 0;) {
        Map2D::IMap2DTileService& source = *m_sources[s];
        double converted[6];
        if (!convertBox(boxProjection, source.projection, box, 3, converted))
            continue;
        const double area[4] = {converted[0], converted[1], converted[3], converted[4]};
        int32_t level = 0;
        if (!sourceLevel(source, area, level))
            continue;
        Map2D::TileList tiles;
        source.tilesForView(level, area, tiles, 0, 0.0f, 0.0f);
        for (const Map2D::TileEntry& entry : tiles) {
            bool registered = false;
            heightsOf(entry.key, registered);
            // Being registered is enough: a tile known to have no samples will not get any by
            // waiting.
            if (!registered)
                return false;
        }
    }
    return true;
}

// ---- "annotate" ----

bool MapGeometryLayer::annotate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kAnnotatePrototype);
    double latitude = 0.0, longitude = 0.0, height = 0.0;
    if (!reader.mandatory("latitude", latitude) || !reader.mandatory("longitude", longitude))
        return false;
    reader.optional("height", height, 0.0);
    bool clearPrevious = false;
    reader.optional("clear-previous", clearPrevious, false);
    std::string type;
    reader.optional("type", type, std::string());
    float radius = 40.0f;
    reader.optional("radius", radius, 40.0f);
    // The negated comparison refuses NaN as well as 0 and negative values.
    if (!(radius > 0.0f)) {
        reader.warn(Compositing::ParameterReader::optionalMessage("radius", "isNumeric") + " It must be above 0.");
        return false;
    }

    // Opaque red unless given otherwise. Components that are missing or not numeric keep these
    // values one by one.
    float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    if (params.isObject() && params.isMember("color")) {
        const Json::Value& given = params["color"];
        if (given.isArray()) {
            for (Json::ArrayIndex i = 0; i < 4 && i < given.size(); ++i)
                if (given[i].isNumeric())
                    colour[i] = Compositing::jsonToFloat(given[i]);
        } else if (given.isObject()) {
            static const char* const kVector[4] = {"x", "y", "z", "w"};
            static const char* const kColour[4] = {"r", "g", "b", "a"};
            // The colour names are read last, so "r" wins over "x" when both are given.
            for (const char* const* names : {kVector, kColour}) {
                for (int i = 0; i < 4; ++i)
                    if (given[names[i]].isNumeric())
                        colour[i] = Compositing::jsonToFloat(given[names[i]]);
            }
        }
    }
    Annotation annotation;
    annotation.type = Annotation::kCircleFloat;
    annotation.radius = radius;
    for (int i = 0; i < 4; ++i) {
        // NaN and values outside 0 .. 1 would make the byte conversion undefined.
        const float c = std::isnan(colour[i]) ? 0.0f : std::min(std::max(colour[i], 0.0f), 1.0f);
        // Truncates: 0.5 gives 127.
        annotation.value[i] = static_cast<uint8_t>(c * 255.0f);
    }
    if (params.isObject() && params.isMember("value")) {
        float value = 0.0f;
        reader.optional("value", value, 0.0f);
        if (params["value"].isNumeric()) {
            // The float's bytes replace the four colour bytes in the same storage, and `hasValue`
            // tells which of the two they are. A value that is not numeric leaves the colour.
            std::memcpy(annotation.value, &value, sizeof value);
            annotation.hasValue = true;
        }
    }

    Orvex::IProjection* service = projection();
    // Longitude comes first, as x. A geographic service projection keeps the degrees; any other
    // has them converted in place.
    double p[3] = {longitude, latitude, height};
    if (service && !service->geographic && !service->fromLonLat(p, 1, 1)) {
        reader.warn("the position cannot be placed in the geometry's projection.");
        return false;
    }
    annotation.centre[0] = p[0];
    annotation.centre[1] = p[1];
    if (!fromServiceProjection(p, annotation.worldCentre)) {
        reader.warn("the position cannot be placed in the composite's projection.");
        return false;
    }
    // Clearing waits until the position and every other check have passed, so a refused command
    // leaves the earlier annotations in place.
    if (clearPrevious)
        clearAnnotations();
    addAnnotation(annotation);
    return true;
}

} // namespace MapGeometry
