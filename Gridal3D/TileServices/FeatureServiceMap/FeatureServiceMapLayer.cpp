// The feature service map: tree refinement from the camera and the non-overlapping answer.
#include "FeatureServiceMap/FeatureServiceMapLayer.h"

#include "Convertion/Projection.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <tuple>

namespace FeatureServiceMap {

namespace {

// Picks the map tiles a camera needs by refining a quadtree and answers with tiles that do not
// overlap. updateActiveTiles brings the eye into the service's projection, clears the last frame's
// records and walks the tree from the root; nodes split while wantedLevel asks for it, and each
// adds its share of the answer to m_results on the way back up. Enumerated tiles are also recorded
// in activeTiles with bounds in degrees, from which getActiveTiles can work out an answer after
// the walk. The tree survives between frames, while the scratch vectors are shared, so calls on
// one layer must not overlap.
constexpr double kPi = 3.14159265358979323846;
// Metres per degree of the equator.
constexpr double kMetresPerDegree = 111319.49079327358;

// Boxes hold their minima in 0 to 2 and their maxima in 3 to 5. One axis without overlap is enough
// to separate them, and boxes that merely touch count as apart.
bool boxesApart(const double a[6], const double b[6])
{
    for (int axis = 0; axis < 3; ++axis) {
        if (a[axis] >= b[axis + 3] || a[axis + 3] <= b[axis])
            return true;
    }
    return false;
}

// Each plane is tested alone, so a box just outside a corner of the frustum can still pass. The
// error costs extra tiles but loses none.
bool boxVisible(const Platform::Camera& camera, const double box[6])
{
    if (camera.isOrthographic())
        return !boxesApart(camera.orthoBox, box);
    if (boxesApart(camera.frustum.viewBox, box))
        return false;
    for (const double* plane : camera.frustum.planes) {
        // Takes the box corner farthest along the plane's normal; if even that one is not on the
        // positive side, the whole box is behind the plane. For the normal (1, 0, -1) it is the
        // corner with maximum x, minimum y and minimum z.
        const double x = plane[0] > 0 ? box[3] : box[0];
        const double y = plane[1] > 0 ? box[4] : box[1];
        const double z = plane[2] > 0 ? box[5] : box[2];
        if (plane[0] * x + plane[1] * y + plane[2] * z + plane[3] <= 0)
            return false;
    }
    return true;
}

// Appends the keys (with their bounds) to the list, each tile once, in packed-key order.
void appendInKeyOrder(std::vector<Platform::TileKey>& keys, Map2D::TileList& out)
{
    auto byKey = [](const Platform::TileKey& a, const Platform::TileKey& b) { return a.key < b.key; };
    std::sort(keys.begin(), keys.end(), byKey);
    // One entry serves the whole loop, so the fields other than the key keep their defaults in the
    // output.
    Map2D::TileEntry entry;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Equal keys are neighbours after the sort, so looking one back is enough to drop
        // duplicates.
        if (i > 0 && keys[i].key == keys[i - 1].key)
            continue;
        entry.key = keys[i];
        out.push_back(entry);
    }
}

// Works on a copy, so the point keeps its old coordinates when a projection is null or the
// transform reports failure. Callers get no sign of that and go on with the unconverted point.
void convertPoint(Orvex::IProjection* from, Orvex::IProjection* to, Platform::Vector3& point)
{
    if (!from || !to || from == to)
        return;
    double p[3] = {point.x, point.y, point.z};
    if (from->transform(*to, p, 1, 1))
        point = {p[0], p[1], p[2]};
}

// Adapts the service to the vector layer's tile source.
class TileSource : public MapObject::IActiveTileSource {
public:
    TileSource(int32_t minLevel, int32_t maxLevel) { m_service.setLevels({minLevel, maxLevel}); }

    void updateActiveTiles(const Platform::Camera& camera, std::vector<Platform::TileKey>& out) override
    {
        // The service appends to its list, so the previous update's tiles must go first; the
        // caller's list is only appended to.
        m_tiles.clear();
        m_service.updateActiveTiles(camera, m_tiles);
        for (const Map2D::TileEntry& entry : m_tiles)
            out.push_back(entry.key);
    }

private:
    FeatureServiceMapLayer m_service;
    Map2D::TileList m_tiles;
};

} // namespace

FeatureServiceMapLayer::FeatureServiceMapLayer() : OpenStreetMap::OpenStreetMapServiceLayer(0)
{
    projection = Convertion::Projection::find("EPSG:3857", 1);
    lodDeadZone = static_cast<double>(0.05f);
    flags &= ~static_cast<uint32_t>(FlagUseParentTile);
    maxExtent = noExtent();
    // Earth-centred coordinates until setCameraProjection names others. wantedLevel measures the
    // eye's distance in this projection, not in the service's own.
    cameraProjection = Convertion::Projection::find("EPSG:4978", 1);
}

FeatureServiceMapLayer::~FeatureServiceMapLayer() = default;

std::unique_ptr<MapObject::IActiveTileSource> FeatureServiceMapLayer::makeTileSource(int32_t minLevel,
                                                                                    int32_t maxLevel)
{
    return std::unique_ptr<MapObject::IActiveTileSource>(new TileSource(minLevel, maxLevel));
}

namespace {

// The longitude of a column edge and the latitude of a row edge at a level of n tiles a side.
double edgeLongitude(double column, double n)
{
    return column / n * 360.0 - 180.0;
}

// Inverse Web Mercator with the sign turned, so rows count from the south: with n = 2, row 0 gives
// about -85.05, row 1 gives 0 and row 2 gives about 85.05.
double edgeLatitude(double row, double n)
{
    return -std::atan(std::sinh(kPi - 2.0 * kPi * row / n)) * 180.0 / kPi;
}

} // namespace

// The far edge is the near edge of the next tile, added as a double so that the largest index
// cannot overflow. Level 1, x = 1, y = 1 gives 0, 0, 180 and about 85.05.
void FeatureServiceMapLayer::degreeBounds(int32_t x, int32_t y, int32_t level, double bounds[4])
{
    const double n = std::ldexp(1.0, level);
    bounds[0] = edgeLongitude(x, n);
    bounds[2] = edgeLongitude(double(x) + 1.0, n);
    bounds[1] = edgeLatitude(y, n);
    bounds[3] = edgeLatitude(double(y) + 1.0, n);
}

void FeatureServiceMapLayer::tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                                          float innerPriority, float borderPriority)
{
    // The caller's list may already hold tiles; only those added from here on are recorded. Their
    // own entries keep the bounds of the base enumeration, and just the copies get degrees, one
    // record per entry and in the same order, which enumerateChildren relies on.
    const size_t first = out.size();
    OpenStreetMap::OpenStreetMapServiceLayer::tilesForView(level, area, out, border, innerPriority, borderPriority);
    for (size_t i = first; i < out.size(); ++i) {
        Map2D::TileEntry entry = out[i];
        degreeBounds(entry.key.x, entry.key.y, entry.key.level, entry.key.bounds);
        entry.key.serviceId = 0;
        activeTiles.push_back(entry);
    }
}

bool FeatureServiceMapLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                         Json::Value& results)
{
    const bool done = OpenStreetMap::OpenStreetMapServiceLayer::callCommand(name, params, answer, results);
    if (name == "configure") {
        // Nodes reuse their children without enumerating again, so a tree made for the old tiling
        // would go on giving old tiles. It is dropped even when the base reports failure.
        rootNode = TileNode();
        activeTiles.clear();
    }
    return done;
}

void FeatureServiceMapLayer::setCameraProjection(Orvex::IProjection* projectionOfCamera)
{
    if (projectionOfCamera)
        cameraProjection = projectionOfCamera;
}

void FeatureServiceMapLayer::setLevels(const std::set<int32_t>& levels)
{
    if (levels.empty() || *levels.rbegin() < 0) {
        levelTable.reset();
        return;
    }
    // A fresh table replaces the old one rather than changing it, so whoever still holds the old
    // pointer keeps a consistent table.
    std::shared_ptr<LevelTable> table = std::make_shared<LevelTable>();
    table->minLevel = *levels.begin();
    table->maxLevel = *levels.rbegin();
    table->dataLevels.assign(static_cast<size_t>(table->maxLevel - table->minLevel + 1), -1);
    for (int32_t c : levels) {
        // The set runs upwards, so each level overwrites the tail left by the lower ones. Levels
        // {3, 5, 7} first fill all five entries with 3, then the last three with 5, then the last
        // with 7, giving 3, 3, 5, 5, 7.
        for (int32_t i = c; i <= table->maxLevel; ++i) {
            int32_t& entry = table->dataLevels[static_cast<size_t>(i - table->minLevel)];
            if (entry == -1 || entry < c)
                entry = c;
        }
    }
    levelTable = table;
}

void FeatureServiceMapLayer::updateActiveTiles(const Platform::Camera& camera, Map2D::TileList& out)
{
    if (!levelTable)
        return;
    // The converted eye is for clamping against tile bounds, which are in the service's
    // projection; camera.eye stays as it is for the distance.
    Platform::Vector3 eye = camera.eye;
    convertPoint(cameraProjection, projection, eye);
    // Records describe a single walk. Without this clearing, getActiveTiles would mix in tiles
    // from earlier camera positions.
    beginFrame();
    const std::shared_ptr<LevelTable> levels = levelTable;
    // The answer is gathered on the walk: a recorded tile's recorded children are the node's
    // own (the enumeration of a tile's inside gives only its children), which spares sorting
    // the records to search them.
    m_results.clear();
    // Fixed once for the whole walk, so every node is compared with the same limits.
    m_walkMinLod = getMinLod();
    m_walkMaxLod = getMaxLod();
    refineNode(camera, eye, rootNode, *levels);
    appendInKeyOrder(m_results, out);
}

// Works in two halves: first it decides on the split and recurses, then it adds this node's own
// part of the answer. A tile splits when the wanted level is at least its own, so with 5 wanted
// throughout, level 5 tiles split and their level 6 children stay leaves.
bool FeatureServiceMapLayer::refineNode(const Platform::Camera& camera, const Platform::Vector3& eye, TileNode& node,
                                        const LevelTable& levels)
{
    int32_t level = m_walkMinLod;
    bool split = false;
    if (node.hasTile) {
        const int32_t L = node.tile.level;
        // Tiles above the service's coarsest level split without asking the camera.
        if (L < m_walkMinLod) {
            level = L + 1;
            split = true;
        } else if (wantedLevel(camera, eye, node) < L) {
            // The camera has moved away, so the whole subtree is freed; it is enumerated afresh if
            // the tile splits again.
            node.children.clear();
        } else {
            level = L + 1;
            split = true;
        }
    } else {
        // The root has no tile to judge, so it always splits, into the tiles of the coarsest
        // level.
        split = true;
    }
    if (split && level > m_walkMaxLod)
        split = false;

    if (split) {
        // The root never takes this shortcut: it is enumerated on each walk, which renews its
        // records, while its existing child nodes are kept.
        if (node.hasTile && !node.children.empty()) {
            // A split tile's children are what enumerating it gives (the tile, its level and
            // the service's configuration fix them): their records are taken as made.
            for (const TileNode& child : node.children)
                activeTiles.push_back(child.record);
        } else {
            enumerateChildren(node, level);
        }
        for (TileNode& child : node.children)
            refineNode(camera, eye, child, levels);
    }

    // Tiles outside the owner's levels add nothing themselves, but their subtrees have already
    // been walked and may have.
    if (!node.hasTile || node.tile.level < levels.minLevel || node.tile.level > levels.maxLevel)
        return split;
    // The tile itself when none of its children is in the answer's levels, else the children
    // that are missing.
    const Platform::TileKey& tile = node.tile;
    const int32_t below = tile.level + 1;
    int32_t missing[4][2];
    // Four means that no child takes part, which holds for a leaf and for a tile whose children
    // lie past the owner's deepest level.
    int count = 4;
    if (split && below <= levels.maxLevel) {
        count = 0;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                // Children of (3, 5) are (6, 10), (6, 11), (7, 10) and (7, 11) one level down. A
                // child that is present answers for its own area, so only the absent ones are
                // added here; with all four present the tile adds nothing.
                const int32_t x = 2 * tile.x + i;
                const int32_t y = 2 * tile.y + j;
                bool present = false;
                for (const TileNode& child : node.children)
                    present = present || (child.tile.x == x && child.tile.y == y && child.tile.level == below);
                if (!present) {
                    missing[count][0] = x;
                    missing[count][1] = y;
                    ++count;
                }
            }
        }
    }
    Platform::TileKey key;
    if (count == 4) {
        key.set(tile.x, tile.y, tile.level, 0);
        // The record already holds this tile's bounds in degrees, whereas node.tile has them in
        // the service's projection.
        std::copy(node.record.key.bounds, node.record.key.bounds + 4, key.bounds);
        m_results.push_back(key);
        return split;
    }
    for (int k = 0; k < count; ++k) {
        key.set(missing[k][0], missing[k][1], below, 0);
        degreeBounds(key.x, key.y, key.level, key.bounds);
        m_results.push_back(key);
    }
    return split;
}

void FeatureServiceMapLayer::enumerateChildren(TileNode& node, int32_t level)
{
    double area[4];
    if (node.hasTile) {
        // Shrunk so that the enumeration does not catch the neighbours sharing an edge.
        const double* b = node.tile.bounds;
        const double w = b[2] - b[0];
        const double h = b[3] - b[1];
        // The margin is a ten-thousandth of the diagonal: a tile 30 by 40 shrinks by 0.005 on each
        // side. A tile without area is not shrunk, as that would turn its rectangle inside out.
        const double d = (w > 0 && h > 0) ? 0.0001 * std::sqrt(w * w + h * h) : 0.0;
        area[0] = b[0] + d;
        area[1] = b[1] + d;
        area[2] = b[2] - d;
        area[3] = b[3] - d;
    } else {
        // Takes the lower of the two corners here and the higher below, whichever way round the
        // extent is stored, with the float limits as caps.
        area[0] = std::min({static_cast<double>(FLT_MAX), maxExtent.min[0], maxExtent.max[0]});
        area[1] = std::min({static_cast<double>(FLT_MAX), maxExtent.min[1], maxExtent.max[1]});
        area[2] = std::max({-static_cast<double>(FLT_MAX), maxExtent.min[0], maxExtent.max[0]});
        area[3] = std::max({-static_cast<double>(FLT_MAX), maxExtent.min[1], maxExtent.max[1]});
    }
    m_scratch.clear();
    // Marks where this enumeration's records begin, so that they can be paired with m_scratch
    // afterwards.
    const size_t recorded = activeTiles.size();
    if (!node.hasTile || !fourChildren(node.tile, level, area))
        tilesForView(level, area, m_scratch, 0, 2.0f, 1.0f);
    // Reached with children only for the root, whose new records were the purpose of the call.
    // Making the nodes again would throw away the refined tree.
    if (!node.children.empty())
        return;
    const bool oneRecordEach = activeTiles.size() - recorded == m_scratch.size();
    // Reserving keeps the children in place while they are added. Their own children point back to
    // them through parent, so this vector must not grow once the walk has gone deeper.
    node.children.reserve(m_scratch.size());
    for (size_t i = 0; i < m_scratch.size(); ++i) {
        TileNode& child = node.children.emplace_back();
        child.hasTile = true;
        child.tile = m_scratch[i].key;
        child.parent = &node;
        if (oneRecordEach) {
            child.record = activeTiles[recorded + i];
        } else {
            // Without a one-to-one match the record is built here from the entry, in the same form
            // tilesForView gives it.
            child.record = m_scratch[i];
            degreeBounds(child.tile.x, child.tile.y, child.tile.level, child.record.key.bounds);
            child.record.key.serviceId = 0;
        }
    }
}

// A shortcut past the general enumeration that must leave the same traces: service bounds in
// m_scratch and degree bounds in activeTiles, in matching order. All checks come before the first
// push, so a false return leaves both lists untouched for tilesForView.
bool FeatureServiceMapLayer::fourChildren(const Platform::TileKey& tile, int32_t level, const double area[4])
{
    // The enumeration of a tile's shrunk rectangle one level down gives its four children, all
    // inside, when the level is the service's, they lie within its extent and key limit, and the
    // rectangle has an inside (the shrink keeps its corners well within the children).
    const int64_t x = int64_t(tile.x) * 2;
    // Doubled in 64 bits, so a large index is caught by the range check below instead of
    // overflowing.
    const int64_t y = int64_t(tile.y) * 2;
    if (level != tile.level + 1 || level < getMinLod() || level > getMaxLod() || maxKeys < 4 ||
        !(area[0] > tile.bounds[0] && area[1] > tile.bounds[1] && area[2] < tile.bounds[2] &&
          area[3] < tile.bounds[3] && area[0] < area[2] && area[1] < area[3]))
        return false;
    int32_t maxColumn, maxRow, minColumn, minRow;
    getMaxTileIndex(level, maxColumn, maxRow);
    getMinTileIndex(level, minColumn, minRow);
    if (x < minColumn || y < minRow || x + 1 > maxColumn || y + 1 > maxRow)
        return false;
    const bool columnMajor = (flags & FlagColumnMajor) != 0;
    // The four children share their inner edges: three longitudes and three latitudes, each
    // worked out as `degreeBounds` does.
    const double n = std::ldexp(1.0, level);
    const double longitudes[3] = {edgeLongitude(double(x), n), edgeLongitude(double(x) + 1.0, n),
                                  edgeLongitude(double(x) + 2.0, n)};
    const double latitudes[3] = {edgeLatitude(double(y), n), edgeLatitude(double(y) + 1.0, n),
                                 edgeLatitude(double(y) + 2.0, n)};
    Map2D::TileEntry entry;
    // The same inner priority that enumerateChildren passes to tilesForView.
    entry.priority = 2.0f;
    Foundation::Vector2d min, max;
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            // The outer loop runs over columns when the service is column-major and over rows
            // otherwise.
            const int i = columnMajor ? a : b;
            const int j = columnMajor ? b : a;
            entry.key.set(int32_t(x + i), int32_t(y + j), level, getServiceId());
            tileBounds(entry.key, min, max);
            entry.key.bounds[0] = min.x;
            entry.key.bounds[1] = min.y;
            entry.key.bounds[2] = max.x;
            entry.key.bounds[3] = max.y;
            m_scratch.push_back(entry);
            Map2D::TileEntry& recorded = activeTiles.emplace_back(entry);
            recorded.key.bounds[0] = longitudes[i];
            recorded.key.bounds[1] = latitudes[j];
            recorded.key.bounds[2] = longitudes[i + 1];
            recorded.key.bounds[3] = latitudes[j + 1];
            recorded.key.serviceId = 0;
        }
    }
    return true;
}

// Estimates the ground size of a screen pixel at the tile's point nearest the eye, then looks up
// the level with that resolution. A larger estimate means a coarser level.
int32_t FeatureServiceMapLayer::wantedLevel(const Platform::Camera& camera, const Platform::Vector3& eye,
                                            const TileNode& node)
{
    const double* b = node.tile.bounds;
    // Clamping the eye to the rectangle gives the nearest point; an eye above the tile gives the
    // point straight below it.
    Platform::Vector3 P{std::min(std::max(eye.x, b[0]), b[2]), std::min(std::max(eye.y, b[1]), b[3]), 0.0};
    double dx = eye.x - P.x;
    double dy = eye.y - P.y;
    double scale = 1.0;
    if (projection && projection->geographic) {
        scale = kMetresPerDegree;
        dx *= scale;
        dy *= scale;
    }
    const double divisor = (flags & FlagDegreeScaling) ? scale : 1.0;

    double angleFactor = 0.99;
    if (flags & FlagLodUsingAngle) {
        const double length = std::sqrt(dx * dx + dy * dy + eye.z * eye.z);
        const double c = length != 0.0 ? eye.z / length : eye.z;
        // The tangent of the eye's angle from the vertical makes tiles seen at a slant coarser:
        // straight above gives 0.99, and 100 up with 100 across gives 1.99. The cap at 1 keeps
        // rounding from pushing acos out of its range.
        angleFactor = std::tan(std::acos(std::min(std::fabs(c), 1.0))) + 0.99;
    }

    if (mapGeometryService) {
        int32_t status = 0;
        // Starts as P, so the height stays 0 if the sampling writes nothing; the status is not
        // consulted.
        Platform::Vector3 ground = P;
        mapGeometryService->sampleHeight(projection, mapGeometryService->highestHeightLevel(), P, ground, status);
        P.z = ground.z;
        double box[6];
        // A tile out of view asks for the coarsest level, which folds up deeper tiles. This must
        // precede the conversion of P, whose height is still in the service's projection here.
        if (mapGeometryService->getTileBoundingBoxIn(projection, node.tile, box, P.z) == 1 &&
            !boxVisible(camera, box))
            return getMinLod();
    }

    convertPoint(projection, cameraProjection, P);
    double distance;
    if (camera.isOrthographic()) {
        const double view = std::hypot(double(camera.viewportWidth), double(camera.viewportHeight));
        // Ground units per pixel along the diagonal: a view of 3000 by 4000 on 600 by 800 pixels
        // gives 5000 / 1000 = 5. An empty viewport gives 0 and so the coarsest level below.
        distance = view > 0 ? std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / view : 0.0;
    } else {
        const double ex = camera.eye.x - P.x;
        const double ey = camera.eye.y - P.y;
        const double ez = camera.eye.z - P.z;
        const double squared = ex * ex + ey * ey + ez * ez;
        distance = (squared > 0 ? std::sqrt(squared) : 0.0) * camera.pixelSize;
    }
    // A camera without a pixel size (not yet updated) would ask for the finest level
    // everywhere and split the whole world down to it.
    if (!(distance > 0.0))
        return getMinLod();
    currentLevel = 0;
    return levelForResolution(angleFactor * distance / divisor * lodFactor);
}

// Returns the last level whose resolution is not finer than r, kept within the table's limits.
int32_t FeatureServiceMapLayer::levelForResolution(double r)
{
    // The table is filled from resolution() only when one of its three inputs has changed, since
    // this runs for many nodes per walk.
    if (minLod != m_tableMinLod || maxLod != m_tableMaxLod || tileSize != m_tableTileSize) {
        for (int32_t level = 0; level <= kDeepestLevel; ++level)
            m_resolutions[level] = resolution(level);
        m_tableMinLod = minLod;
        m_tableMaxLod = maxLod;
        m_tableTileSize = tileSize;
        // Levels past what a key can hold are never chosen.
        m_tableMaxL = std::min(std::max(getMaxLod(), 0), kDeepestLevel);
        // Both limits are clamped so that they are valid indices into m_resolutions.
        m_tableMinL = std::min(std::max(getMinLod(), 0), kDeepestLevel);
    }
    const int32_t maxL = m_tableMaxL;
    const int32_t minL = m_tableMinL;
    int32_t level = maxL;
    if (minL <= maxL) {
        // The first level finer than r. Each level halves the resolution, so the exponent of
        // their ratio guesses it; the table settles it.
        int32_t i = minL;
        const double q = m_resolutions[minL] / r;
        if (r > 0.0 && std::isfinite(q)) {
            uint64_t bits = 0;
            std::memcpy(&bits, &q, sizeof bits);
            // Reads the binary exponent from the double's bits, one higher than floor(log2 q).
            // With 1024 at level 0 and r = 100, q = 10.24 gives 4; level 4 has 64, the first below
            // 100, so level 3 with 128 is chosen.
            const int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7FF) - 1022;
            // The upper bound is one past the finest level, the value that stands for no level
            // being finer than r.
            i = minL + std::min(std::max(exponent, 0), maxL - minL + 1);
            while (i > minL && m_resolutions[i - 1] < r)
                --i;
        }
        // Written as a negation so that a NaN r runs to the end and gives the finest level, as
        // zero and negative values do.
        while (i <= maxL && !(m_resolutions[i] < r))
            ++i;
        level = i > maxL ? maxL : std::max(i - 1, minL);
    }
    currentLevel = level;
    return level;
}

void FeatureServiceMapLayer::getActiveTiles(Map2D::TileList& out, const std::shared_ptr<LevelTable>& levels) const
{
    if (!levels)
        return;
    // (x, y, level) ordered by x, then y, then level; sorted vectors kept between calls so
    // that a steady camera allocates nothing.
    std::vector<Triple>& present = m_present;
    present.clear();
    for (const Map2D::TileEntry& entry : activeTiles) {
        if (entry.key.level >= levels->minLevel && entry.key.level <= levels->maxLevel)
            present.emplace_back(entry.key.x, entry.key.y, entry.key.level);
    }
    std::sort(present.begin(), present.end());
    // The records may repeat a tile. Sorting makes repeats adjacent here and is also what the
    // binary searches below need.
    present.erase(std::unique(present.begin(), present.end()), present.end());

    std::vector<Platform::TileKey>& results = m_results;
    results.clear();
    auto add = [&results](int32_t x, int32_t y, int32_t level) {
        Platform::TileKey key;
        key.set(x, y, level, 0);
        degreeBounds(x, y, level, key.bounds);
        results.push_back(key);
    };
    // With (0, 0) at levels 1 and 2 recorded, the level 1 tile adds its three absent children and
    // the level 2 tile adds itself, so four level 2 tiles cover the area once.
    for (const Triple& t : present) {
        const int32_t x = std::get<0>(t);
        const int32_t y = std::get<1>(t);
        const int32_t l = std::get<2>(t);
        int32_t missing[4][2];
        int count = 0;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                if (!std::binary_search(present.begin(), present.end(), Triple(2 * x + i, 2 * y + j, l + 1))) {
                    missing[count][0] = 2 * x + i;
                    missing[count][1] = 2 * y + j;
                    ++count;
                }
            }
        }
        // A tile at the deepest level always ends here, because the filter above kept nothing
        // deeper.
        if (count == 4) {
            add(x, y, l);
        } else {
            for (int k = 0; k < count; ++k)
                add(missing[k][0], missing[k][1], l + 1);
        }
    }
    appendInKeyOrder(results, out);
}

void FeatureServiceMapLayer::getActiveTiles(std::set<uint64_t>& tiles, int32_t minLevel, int32_t maxLevel)
{
    if (!levelTable)
        return;
    // The owner's table only decides whether there is an answer; the range comes from the
    // arguments. dataLevels stays empty, as the overload reads just the two limits.
    std::shared_ptr<LevelTable> levels = std::make_shared<LevelTable>();
    levels->minLevel = minLevel;
    levels->maxLevel = maxLevel;
    Map2D::TileList found;
    getActiveTiles(found, levels);
    for (const Map2D::TileEntry& entry : found)
        tiles.insert(entry.key.key);
}

} // namespace FeatureServiceMap
