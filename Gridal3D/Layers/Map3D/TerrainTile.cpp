// Terrain tile URLs by scheme, and the per-tile source chain with its fall-through.
#include "Map3D/TerrainTile.h"

#include "Map3D/Tile2DFile.h"
#include "Map3D/Tile3DFile.h"
#include "Map3D/TileGeodesy.h"

#include "Foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Forms a terrain tile's request address by its source's scheme and moves the tile along a list of
// sources until one gives it a file. The constructor taking the list calls nextSource, which tests
// level, enabled flag and bounds and has makeFile create the file; updatePriority later notices a
// failed file and calls nextSource again, which goes on from the following index. When the list
// runs out, m_exhausted is set, and isReady and updatePriority answer false. The other calls are
// forwarded to m_file if there is one.
std::string phpNumber(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// An empty result means that no address can be formed, and makeFile then gives the source up. The
// tile that the address really names, which can be an ancestor of key, comes back in addressed.
std::string TerrainTile::tileUrl(const Platform::TileKey& key, const TileSource& source, Platform::TileKey& addressed)
{
    int32_t x = key.x;
    int32_t y = key.y;
    int32_t level = key.level;
    double bounds[4] = {key.bounds[0], key.bounds[1], key.bounds[2], key.bounds[3]};
    // Only the children reach this level: the source's own tile is the ancestor at its deepest.
    if (source.maxLevel < level && source.hasChildren() && level <= source.deepestChildLevel &&
        source.maxLevel >= 0) {
        // Each halving climbs one level: a level 20 tile of a source ending at 18 gives d = 2, and
        // x = 22 becomes 5. The bounds are taken anew because the schemes that send a rectangle
        // must ask for the ancestor's area.
        const int32_t d = level - source.maxLevel;
        x >>= d;
        y >>= d;
        level = source.maxLevel;
        Map3D::Geodesy::tileRectangle(x, y, level, bounds);
    }
    addressed = Platform::TileKey();
    addressed.set(x, y, level, 0);
    std::copy(bounds, bounds + 4, addressed.bounds);
    // Levels beyond the packed key's 28 bits address no tile of any scheme.
    if (level < 0 || level > TileSource::kMaxLevel)
        return {};

    // Exact in integers: the row flip of the deepest levels must not round.
    const int64_t n = (int64_t{1} << level) - 1;
    // n is the last row index and h half the row count, for schemes that count rows from the other
    // edge or from the middle. At level 3, n = 7 and h = 4: row 2 flips to 5, and x = 5, y = 2
    // counted from the middle become 1 and 1.
    const int64_t h = (int64_t{1} << level) / 2;
    const std::string l = std::to_string(level);
    const std::string sx = std::to_string(x);
    const std::string& base = source.baseUrl;
    switch (source.urlScheme) {
    case TileSource::SchemeOrvex:
        return base + l + "/" + sx + "/map_" + l + "_" + sx + "_" + std::to_string(y) + ".orvex";
    case TileSource::SchemeOnYourMap:
        // z runs against the level: level 10 is asked for as 8 and level 18 as 0.
        return base + "&x=" + std::to_string(x - h) + "&y=" + std::to_string(h - 1 - y) +
               "&z=" + std::to_string(18 - level) + "&key=" + source.parameter("onyourmapkey") +
               "&Referer=" + source.parameter("onyourmapreferer");
    case TileSource::SchemeC3:
        return base + l + "/" + sx + "/map_" + l + "_" + sx + "_" + std::to_string(n - y) + ".orvex";
    case TileSource::SchemePhp:
        return base + "?level=" + l + "&xindex=" + sx + "&yindex=" + std::to_string(y) +
               "&xmin=" + phpNumber(bounds[0]) + "&ymin=" + phpNumber(bounds[1]) + "&xmax=" + phpNumber(bounds[2]) +
               "&ymax=" + phpNumber(bounds[3]);
    case TileSource::SchemeFinn:
        return base + l + "/" + sx + "/" + std::to_string(n - y) + ".jpg";
    case TileSource::SchemeOpenStreetMap: {
        std::string url = base;
        Foundation::replaceAll(url, "%l", l.c_str());
        Foundation::replaceAll(url, "%x", sx.c_str());
        Foundation::replaceAll(url, "%y", std::to_string(y).c_str());
        return url;
    }
    case TileSource::SchemeGeomediaWms: {
        std::string url = base;
        double lat1, lon1, lat2, lon2;
        // Both corners are converted so that a template can use degrees, Mercator values or a mix
        // of them.
        Map3D::Geodesy::mercatorToDegrees(bounds[0], bounds[1], lat1, lon1);
        Map3D::Geodesy::mercatorToDegrees(bounds[2], bounds[3], lat2, lon2);
        const std::pair<const char*, double> values[] = {
            {"%LON1", lon1},          {"%LAT1", lat1},          {"%LON2", lon2},          {"%LAT2", lat2},
            {"%MERCXMIN", bounds[0]}, {"%MERCYMIN", bounds[1]}, {"%MERCXMAX", bounds[2]}, {"%MERCYMAX", bounds[3]}};
        for (const auto& [placeholder, value] : values)
            Foundation::replaceAll(url, placeholder, Foundation::toString(value).c_str());
        return url;
    }
    default:
        return {};
    }
}

// Picks a source at once, so a new tile either has a file or is already exhausted.
TerrainTile::TerrainTile(int32_t compositeId, const Platform::TileKey& key, const TileSources& sources, bool visible,
                         int32_t groundLevel)
    : m_key(key), m_sources(sources), m_compositeId(compositeId), m_visible(visible), m_groundLevel(groundLevel)
{
    nextSource();
}

// A tile with a fixed address has no source list, so currentSource gives nothing and a failed file
// exhausts the tile straight away.
TerrainTile::TerrainTile(int32_t compositeId, const Platform::TileKey& key, const std::string& url)
    : m_key(key), m_compositeId(compositeId), m_visible(true)
{
    m_file.reset(new Map3D::Tile3DFile(compositeId, key, url, 0, {}, 0, 0.0));
}

// Resumes after m_current, so a source that was passed over or has failed is not asked again.
// m_deepestLevel also takes in the sources that are then skipped.
bool TerrainTile::nextSource()
{
    const int32_t level = m_key.level;
    while (static_cast<size_t>(m_current + 1) < m_sources.size()) {
        ++m_current;
        const TileSource& s = *m_sources[static_cast<size_t>(m_current)];
        m_deepestLevel = std::max(m_deepestLevel, s.maxLevel);
        // A level is served by the source's own range, by its children's range, by a 2D image
        // stretched over finer ground, or by a height tile refined a limited number of levels. A
        // childless 2D source for levels 0 to 18 with m_groundLevel at 20 accepts 19 and 20 but
        // not 21.
        const bool served = (s.minLevel <= level && level <= s.maxLevel) ||
                            (s.hasChildren() && s.lowestChildLevel <= level && level <= s.deepestChildLevel) ||
                            (s.type == TileSource::Type2D && s.minLevel <= s.maxLevel && s.maxLevel < level &&
                             level <= m_groundLevel) ||
                            (s.type == TileSource::TypeGeoTiff && s.minLevel <= s.maxLevel && s.maxLevel >= 0 &&
                             s.maxLevel < level && level <= s.maxLevel + TileSource::kHeightRefineLevels);
        if (!served) {
            // Remembers that data for this area starts further down, which an exhausted tile
            // reports through m_exhaustedWithDeeperCoverage.
            if (level < s.minLevel && s.overlaps(m_key.bounds))
                m_deeperCoverage = true;
            continue;
        }
        if (!s.enabled || !s.overlaps(m_key.bounds))
            continue;
        if (makeFile(s))
            return true;
    }
    // An index past the end makes currentSource return nothing.
    m_current = static_cast<int32_t>(m_sources.size());
    m_exhausted = true;
    m_exhaustedWithDeeperCoverage = m_deeperCoverage;
    return false;
}

// Answers false if the source gives no address or has an unknown type, which sends nextSource on;
// m_file is replaced only on success.
bool TerrainTile::makeFile(const TileSource& s)
{
    Platform::TileKey textureKey;
    Platform::TileKey addressed = m_key;
    // Below the source's deepest level (and its children's), its deepest image is drawn over the
    // finer ground, and a height source's deepest tile gives the finer ground's windows.
    const bool byChildren = s.hasChildren() && m_key.level <= s.deepestChildLevel;
    if ((s.type == TileSource::Type2D || s.type == TileSource::TypeGeoTiff) && m_key.level > s.maxLevel &&
        s.maxLevel >= 0 && !byChildren) {
        // With maxLevel 18, a level 20 key at x = 13, y = 6 addresses tile 3, 1 of level 18. The
        // file still receives m_key as its own place, and textureKey tells it which coarser tile
        // is loaded.
        const int32_t d = m_key.level - s.maxLevel;
        addressed.set(m_key.x >> d, m_key.y >> d, s.maxLevel, m_key.serviceId);
        Map3D::Geodesy::tileRectangle(addressed.x, addressed.y, addressed.level, addressed.bounds);
    }
    const std::string url = tileUrl(addressed, s, textureKey);
    if (url.empty())
        return false;
    std::vector<Map3D::TileLayer> layers;
    // Children are addressed from m_key, not from the ancestor chosen above, so they keep their
    // finer detail over a coarser base.
    for (const Foundation::SharedPtr<TileSource>& child : s.children) {
        Platform::TileKey unused;
        std::string childUrl = tileUrl(m_key, *child, unused);
        if (!childUrl.empty() && child->enabled)
            layers.push_back(Map3D::TileLayer{std::move(childUrl), child->name, child->version, child->premultipliedAlpha});
    }
    switch (s.type) {
    case TileSource::Type2D:
        m_file.reset(new Map3D::Tile2DFile(m_compositeId, m_key, url, s.version, layers, textureKey));
        return true;
    case TileSource::TypeGeoTiff:
        m_file.reset(new Map3D::TileGeometryFile(m_compositeId, m_key, url, s.version, layers, textureKey));
        return true;
    case TileSource::Type3D:
        // The level difference is 0 for the source's own tile, and 2 when a level 20 tile is
        // served by its ancestor at level 18.
        m_file.reset(new Map3D::Tile3DFile(m_compositeId, m_key, url, s.version, layers,
                                           m_key.level - textureKey.level, s.minTileCoverage));
        return true;
    default:
        // A source whose type was never understood makes no file: the next source is asked.
        return false;
    }
}

Foundation::SharedPtr<TileSource> TerrainTile::currentSource() const
{
    if (m_current < 0 || static_cast<size_t>(m_current) >= m_sources.size())
        return {};
    return m_sources[static_cast<size_t>(m_current)];
}

bool TerrainTile::isReady()
{
    return !m_exhausted && m_file && m_file->isReady();
}

// False means that no source is left. After a switch to another source the call ends early, so the
// new file gets its first priority, and the tile its new distance, at the next call.
bool TerrainTile::updatePriority(const Platform::Camera& camera, const Foundation::SharedPtr<Map3D::TileBounds>& bounds,
                                 bool visible, const double target[3])
{
    if (m_exhausted)
        return false;
    m_visible = visible;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    if (m_file) {
        // The node's box is earth-centred: a file measuring to it takes the eye, not the map target.
        m_file->updatePriority(bounds, visible, m_file->ranksByEarthCentredEye() ? eye : target);
        if (m_file->failed()) {
            // The name has to be noted before nextSource moves m_current on.
            if (Foundation::SharedPtr<TileSource> source = currentSource())
                m_failedSources.push_back(source->name);
            return nextSource();
        }
    }
    // Distance from the eye to the box centre: a box from (0, 0, 0) to (2, 4, 4) seen from (1, 2,
    // 12) gives 10. Without bounds the previous distance stays.
    if (bounds) {
        double squared = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const double d = (bounds->min[axis] + bounds->max[axis]) * 0.5 - eye[axis];
            squared += d * d;
        }
        m_distance = std::sqrt(squared);
    }
    return true;
}

bool TerrainTile::acceptsLoaderOption()
{
    return m_file && m_file->acceptsLoaderOption();
}

// The tile does not keep the service itself, so a file made later by nextSource has to be given it
// again.
void TerrainTile::setLoaderOption(const Map3D::GeometryServiceLinkPtr& service)
{
    if (m_file)
        m_file->setLoaderOption(service);
}

// Null if no source ever gave a file. A tile exhausted later keeps its last file, which still gets
// this call.
Render::RenderableMesh* TerrainTile::getRenderable(bool withLayers)
{
    return m_file ? m_file->getRenderable(withLayers) : nullptr;
}

Foundation::SharedPtr<Map3D::TileBounds> TerrainTile::getGeometry()
{
    return m_file ? m_file->getGeometry() : Foundation::SharedPtr<Map3D::TileBounds>();
}
