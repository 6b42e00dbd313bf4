// Level and tile arithmetic shared by every tile service kind: the level choice with its
// hysteresis, the extent's tile range, the view and area enumerations, tile counts, the
// visibility test of the extent and height sampling. Kinds supply only the scheme operations.
#include "Map2D/IMap2DTileService.h"
#include "Compositing/WorldWrap.h"
#include "Orvex/IProjection.h"

#include "Platform/Camera.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace Map2D {

namespace {

constexpr int32_t kNoLimit = 2147483647;
// Half the Web Mercator world's width: where a key made by the enumerations starts before its
// bounds are read, and the edge a wrapping service goes on past.
constexpr double kWorldHalf = Compositing::kMercatorWorldWidth / 2.0;

int32_t clampLevel(int32_t level, int32_t minLevel, int32_t maxLevel)
{
    return std::min(std::max(level, minLevel), maxLevel);
}

} // namespace

int32_t IMap2DTileService::lodForResolution(double r)
{
    // Levels past what a key can hold are never chosen, which also bounds the search below.
    const int32_t maxL = clampLevel(getMaxLod(), 0, kDeepestLevel);
    const int32_t minL = clampLevel(getMinLod(), 0, kDeepestLevel);
    if (minL > maxL) {
        currentLevel = maxL;
        return maxL;
    }
    int32_t i = minL;
    while (i <= maxL && !(resolution(i) < r))
        ++i;
    if (i > maxL) {
        currentLevel = maxL;
        return maxL;
    }
    const int32_t candidate = std::max(i - 1, minL);
    // A remembered level of 0 counts as no memory.
    if (currentLevel == 0) {
        currentLevel = candidate;
        return candidate;
    }
    const int32_t c = currentLevel;
    const double dz = lodDeadZone;
    if (std::abs(candidate - c) >= 2)
        currentLevel = candidate;
    else if (candidate > c && resolution(i - 1) * (1.0 - dz) > r)
        currentLevel = candidate;
    else if (candidate < c && resolution(i) * (1.0 + dz) < r)
        currentLevel = candidate;

    int32_t level = currentLevel;
    if ((flags & FlagLodCeil) && level > minL) {
        --level;
        currentLevel = level;
    }
    return level;
}

void IMap2DTileService::getMaxTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    if (!(maxExtent.max[0] < DBL_MAX) || !(maxExtent.max[1] < DBL_MAX)) {
        x = y = kNoLimit;
        return;
    }
    x = y = -kNoLimit;
    Platform::TileKey k;
    tileKeyForPosition({maxExtent.min[0], maxExtent.min[1]}, level, k);
    x = std::max(x, k.x);
    y = std::max(y, k.y);

    Foundation::Vector2d p{maxExtent.max[0], maxExtent.max[1]};
    Platform::TileKey k2;
    tileKeyForPosition(p, level, k2);
    Foundation::Vector2d tileMin;
    Foundation::Vector2d tileMax;
    tileBounds(k2, tileMin, tileMax);
    // An extent reaching less than 1/256 of a tile into the next column or row does not count it.
    const double w = (tileMax.x - tileMin.x) / 256.0;
    const double h = (tileMax.y - tileMin.y) / 256.0;
    bool moved = false;
    if (p.x - tileMin.x < w) {
        p.x = maxExtent.max[0] - w;
        moved = true;
    }
    if (p.y - tileMin.y < h) {
        p.y = maxExtent.max[1] - h;
        moved = true;
    }
    if (moved)
        tileKeyForPosition(p, level, k2);
    x = std::max(x, k2.x);
    y = std::max(y, k2.y);
}

void IMap2DTileService::getMinTileIndex(int32_t level, int32_t& x, int32_t& y)
{
    if (!(maxExtent.min[0] > -DBL_MAX) || !(maxExtent.min[1] > -DBL_MAX)) {
        x = y = -kNoLimit;
        return;
    }
    x = y = kNoLimit;
    Platform::TileKey k;
    tileKeyForPosition({maxExtent.max[0], maxExtent.max[1]}, level, k);
    x = std::min(x, k.x);
    y = std::min(y, k.y);
    tileKeyForPosition({maxExtent.min[0], maxExtent.min[1]}, level, k);
    x = std::min(x, k.x);
    y = std::min(y, k.y);
}

void IMap2DTileService::cornerRange(int32_t level, const double area[4], int32_t& minColumn, int32_t& maxColumn,
                                    int32_t& minRow, int32_t& maxRow) const
{
    const Foundation::Vector2d corners[4] = {
        {area[0], area[1]}, {area[0], area[3]}, {area[2], area[1]}, {area[2], area[3]}};
    minColumn = minRow = kNoLimit;
    maxColumn = maxRow = -kNoLimit;
    for (const Foundation::Vector2d& corner : corners) {
        Platform::TileKey k;
        tileKeyForPosition(corner, level, k);
        minColumn = std::min(minColumn, k.x);
        maxColumn = std::max(maxColumn, k.x);
        minRow = std::min(minRow, k.y);
        maxRow = std::max(maxRow, k.y);
    }
}

IMap2DTileService::AreaRange IMap2DTileService::areaRange(int32_t level, const double area[4])
{
    AreaRange r;
    int32_t minColumn, maxColumn, minRow, maxRow;
    cornerRange(level, area, minColumn, maxColumn, minRow, maxRow);
    getMaxTileIndex(level, r.extentMaxColumn, r.extentMaxRow);
    getMinTileIndex(level, r.extentMinColumn, r.extentMinRow);
    r.firstColumn = std::max(minColumn, r.extentMinColumn);
    r.lastColumn = std::min(maxColumn, r.extentMaxColumn);
    r.firstRow = std::max(minRow, r.extentMinRow);
    r.lastRow = std::min(maxRow, r.extentMaxRow);
    r.columns = 0;
    if (!(area[0] > area[2]) || !wrapsAroundTheWorld())
        return r;
    // Across the meridian: from the west edge's column to the world's last, then on from its
    // first to the east edge's, unless the two meet (then every column once).
    Platform::TileKey west, east;
    tileKeyForPosition({area[0], area[1]}, level, west);
    tileKeyForPosition({area[2], area[1]}, level, east);
    const int64_t width = static_cast<int64_t>(r.extentMaxColumn) - r.extentMinColumn + 1;
    const int64_t from = std::max<int64_t>(west.x, r.extentMinColumn);
    const int64_t to = std::min<int64_t>(east.x, r.extentMaxColumn) + width;
    if (width <= 0 || to - from + 1 >= width) {
        r.firstColumn = r.extentMinColumn;
        r.lastColumn = r.extentMaxColumn;
        return r;
    }
    r.firstColumn = from;
    r.lastColumn = to;
    r.columns = width;
    return r;
}

int64_t IMap2DTileService::getTileCountForArea(int32_t level, const double area[4])
{
    // A level the service does not have holds no tiles, so a caller summing a range of levels
    // counts each of the service's levels once.
    if (level < getMinLod() || level > getMaxLod())
        return 0;
    const AreaRange r = areaRange(level, area);
    // An area outside the extent has no tiles on that axis.
    return std::max<int64_t>(0, r.lastColumn - r.firstColumn + 1) * std::max<int64_t>(0, r.lastRow - r.firstRow + 1);
}

void IMap2DTileService::placeTileEntry(TileEntry& entry, int64_t column, int64_t row, int32_t level) const
{
    entry.key.set(static_cast<int32_t>(column), static_cast<int32_t>(row), level, getServiceId());
    Foundation::Vector2d tileMin;
    Foundation::Vector2d tileMax;
    tileBounds(entry.key, tileMin, tileMax);
    entry.key.bounds[0] = tileMin.x;
    entry.key.bounds[1] = tileMin.y;
    entry.key.bounds[2] = tileMax.x;
    entry.key.bounds[3] = tileMax.y;
}

void IMap2DTileService::tilesForView(int32_t level, const double area[4], TileList& out, int32_t border,
                                     float innerPriority, float borderPriority)
{
    level = clampLevel(level, getMinLod(), getMaxLod());
    int32_t minColumn, maxColumn, minRow, maxRow;
    cornerRange(level, area, minColumn, maxColumn, minRow, maxRow);
    int32_t extentMaxColumn, extentMaxRow, extentMinColumn, extentMinRow;
    getMaxTileIndex(level, extentMaxColumn, extentMaxRow);
    getMinTileIndex(level, extentMinColumn, extentMinRow);
    const size_t limit = static_cast<size_t>(std::max(maxKeys, 0));
    if (out.size() > limit)
        return;
    const int64_t c0 = std::max(minColumn, extentMinColumn);
    const int64_t c1 = std::min(maxColumn, extentMaxColumn);
    const int64_t r0 = std::max(minRow, extentMinRow);
    const int64_t r1 = std::min(maxRow, extentMaxRow);
    if (std::llabs(c1 - c0) > 100 || std::llabs(r1 - r0) > 100)
        return;

    const bool columnMajor = (flags & FlagColumnMajor) != 0;
    const int64_t outerFirst = (columnMajor ? c0 : r0) - border;
    const int64_t outerLast = (columnMajor ? c1 : r1) + border;
    const int64_t innerFirst = (columnMajor ? r0 : c0) - border;
    const int64_t innerLast = (columnMajor ? r1 : c1) + border;
    for (int64_t a = outerFirst; a <= outerLast; ++a) {
        for (int64_t b = innerFirst; b <= innerLast; ++b) {
            const int64_t column = columnMajor ? a : b;
            const int64_t row = columnMajor ? b : a;
            if (column < extentMinColumn || column > extentMaxColumn || row < extentMinRow || row > extentMaxRow)
                continue;
            TileEntry entry;
            entry.key.bounds[0] = -kWorldHalf;
            entry.key.bounds[1] = -kWorldHalf;
            entry.key.bounds[2] = kWorldHalf;
            entry.key.bounds[3] = kWorldHalf;
            placeTileEntry(entry, column, row, level);
            const bool inside = column >= c0 && column <= c1 && row >= r0 && row <= r1;
            entry.priority = inside ? innerPriority : borderPriority;
            out.push_back(entry);
            if (out.size() > limit)
                return;
        }
    }
}

bool IMap2DTileService::tilesForArea(int32_t level, const double area[4], TileList& out, int32_t border,
                                     uint32_t maximum, TileCursor& cursor, bool resume, float innerPriority,
                                     float borderPriority)
{
    level = clampLevel(level, getMinLod(), getMaxLod());
    const AreaRange range = areaRange(level, area);
    const int64_t c0 = range.firstColumn, c1 = range.lastColumn, r0 = range.firstRow, r1 = range.lastRow;
    const int64_t columns = range.columns;
    const int64_t extentMinColumn = range.extentMinColumn, extentMaxColumn = range.extentMaxColumn;
    const int64_t extentMinRow = range.extentMinRow, extentMaxRow = range.extentMaxRow;

    const int64_t firstColumn = resume ? cursor.column : c0 - border;
    const int64_t firstRow = resume ? cursor.row : r0 - border;
    bool limitReached = false;
    for (int64_t column = firstColumn; column <= c1 + border; ++column) {
        if (column < extentMinColumn || column > extentMaxColumn + columns)
            continue;
        // Past the world's last column (an area across the meridian): its first ones again.
        const int64_t tileColumn = column > extentMaxColumn ? column - columns : column;
        for (int64_t row = column == firstColumn ? firstRow : r0 - border; row <= r1 + border; ++row) {
            if (row < extentMinRow || row > extentMaxRow)
                continue;
            if (limitReached)
                return false;
            TileEntry entry;
            placeTileEntry(entry, tileColumn, row, level);
            const bool inside = column >= c0 && column <= c1 && row >= r0 && row <= r1;
            entry.priority = inside ? innerPriority : borderPriority;
            out.push_back(entry);
            if (out.size() >= maximum) {
                cursor.column = static_cast<int32_t>(column);
                cursor.row = static_cast<int32_t>(row + 1);
                cursor.level = level;
                limitReached = true;
            }
        }
    }
    return true;
}

bool IMap2DTileService::isExtentVisible(const Platform::Camera& camera)
{
    const ExtentBox& box = projectedExtent;
    if (flags & FlagExtentProjected) {
        double pixel;
        if (camera.isOrthographic()) {
            pixel = std::hypot(camera.orthoSize[0], camera.orthoSize[1]) /
                    std::hypot(static_cast<double>(camera.viewportWidth), static_cast<double>(camera.viewportHeight));
        } else {
            const double cx = (box.min[0] + box.max[0]) * 0.5 - camera.eye.x;
            const double cy = (box.min[1] + box.max[1]) * 0.5 - camera.eye.y;
            const double cz = (box.min[2] + box.max[2]) * 0.5 - camera.eye.z;
            pixel = std::sqrt(cx * cx + cy * cy + cz * cz) * camera.pixelSize;
        }
        const double diagonal = std::sqrt((box.max[0] - box.min[0]) * (box.max[0] - box.min[0]) +
                                          (box.max[1] - box.min[1]) * (box.max[1] - box.min[1]) +
                                          (box.max[2] - box.min[2]) * (box.max[2] - box.min[2]));
        // The extent must span more than `minPixelCoverage` pixels.
        if (!(pixel < diagonal / minPixelCoverage))
            return false;
    }
    const double* view = camera.isOrthographic() ? camera.orthoBox : camera.frustum.viewBox;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(box.min[axis] < view[axis + 3] && box.max[axis] > view[axis]))
            return false;
    }
    if (camera.isOrthographic())
        return true;
    for (const auto& plane : camera.frustum.planes) {
        // The corner farthest along the plane's normal.
        const double x = plane[0] > 0 ? box.max[0] : box.min[0];
        const double y = plane[1] > 0 ? box.max[1] : box.min[1];
        const double z = plane[2] > 0 ? box.max[2] : box.min[2];
        if (!(plane[0] * x + plane[1] * y + plane[2] * z + plane[3] > 0))
            return false;
    }
    return true;
}

bool IMap2DTileService::wrapsAroundTheWorld() const
{
    return projection && projection->name == "EPSG:3857" && maxExtent.min[0] <= -kWorldHalf + 1.0 &&
           maxExtent.max[0] >= kWorldHalf - 1.0;
}

int32_t IMap2DTileService::worldCopy(const Platform::TileKey& key) const
{
    if (!wrapsAroundTheWorld())
        return 0;
    const double centre = (key.bounds[0] + key.bounds[2]) * 0.5;
    if (!std::isfinite(centre))
        return 0;
    return static_cast<int32_t>(std::floor((centre + kWorldHalf) / (2.0 * kWorldHalf)));
}

void IMap2DTileService::moveToWorldCopy(Platform::TileKey& key, int32_t copy) const
{
    const double width = key.bounds[2] - key.bounds[0];
    if (copy == 0 || !(width > 0.0))
        return;
    const double world = 2.0 * kWorldHalf;
    const int64_t columns = std::max<int64_t>(1, std::llround(world / width));
    key.set(static_cast<int32_t>(key.x + copy * columns), key.y, key.level, key.serviceId);
    key.bounds[0] += copy * world;
    key.bounds[2] += copy * world;
}

void IMap2DTileService::tilesForViewAcrossEdges(int32_t level, const double area[4], TileList& out, int32_t border,
                                                float innerPriority, float borderPriority)
{
    const double world = 2.0 * kWorldHalf;
    if (!wrapsAroundTheWorld() || !(area[0] < -kWorldHalf || area[2] > kWorldHalf) || !std::isfinite(area[0]) ||
        !std::isfinite(area[2])) {
        tilesForView(level, area, out, border, innerPriority, borderPriority);
        return;
    }
    // A view wider than this many worlds (zoomed out past the first level) shows no more: level 0
    // on a screen up to 33 tiles wide (8,448 pixels of 256-pixel tiles) is whole.
    constexpr int32_t kMostCopies = 16;
    const int32_t first = std::max(-kMostCopies, static_cast<int32_t>(std::floor((area[0] + kWorldHalf) / world)));
    const int32_t last = std::min(kMostCopies, static_cast<int32_t>(std::floor((area[2] + kWorldHalf) / world)));
    for (int32_t copy = first; copy <= last; ++copy) {
        const double shifted[4] = {std::max(area[0] - copy * world, -kWorldHalf), area[1],
                                   std::min(area[2] - copy * world, kWorldHalf), area[3]};
        if (!(shifted[2] > shifted[0]))
            continue;
        const size_t from = out.size();
        tilesForView(level, shifted, out, border, innerPriority, borderPriority);
            for (size_t i = from; i < out.size(); ++i)
            moveToWorldCopy(out[i].key, copy);
    }
}

namespace {

// The four heights of cell (i, j) when some lie past the grid's right or top edge, read from the
// neighbouring tiles of the same size. Kept out of line: the common case inside the grid then
// stays a small function.
[[gnu::noinline]] bool edgeHeights(IMap2DTileService& service, const Platform::TileKey& tile, const HeightGrid& grid,
                                   const IHeightTileTable& loaded, int32_t i, int32_t j, double (&h)[4])
{
    const int32_t W = grid.width;
    const int32_t H = grid.height;
    double previous = 0.0;
    bool havePrevious = false;
    auto read = [&](int32_t a, int32_t b, double& out) {
        if (a < W && b < H) {
            out = grid.samples[static_cast<size_t>(W) * (H - 1 - b) + a];
        } else if (a >= 2 * W || b >= 2 * H) {
            return false; // beyond the next tile too (a one-sample grid at its edge)
        } else {
            HeightGrid neighbour;
            int32_t column = tile.x + (a >= W ? 1 : 0);
            // East of the last column lies the first one, across the 180 degree meridian.
            int32_t lastColumn = 0, lastRow = 0, firstColumn = 0, firstRow = 0;
            service.getMaxTileIndex(tile.level, lastColumn, lastRow);
            if (column > lastColumn && service.wrapsAroundTheWorld()) {
                service.getMinTileIndex(tile.level, firstColumn, firstRow);
                column = firstColumn;
            }
            const uint64_t key = Platform::TileKey::pack(column, tile.y + (b >= H ? 1 : 0), tile.level);
            if (!loaded.find(key, tile.serviceId, neighbour))
                return false;
            if (!neighbour.samples || neighbour.width == 0 || neighbour.height == 0) {
                if (!havePrevious)
                    return false;
                out = previous;
            } else {
                if (neighbour.width != W || neighbour.height != H)
                    return false;
                out = neighbour.samples[static_cast<size_t>(W) * (H - 1 - b % H) + a % W];
            }
        }
        previous = out;
        havePrevious = true;
        return true;
    };
    return read(i, j, h[0]) && read(i + 1, j, h[1]) && read(i, j + 1, h[2]) && read(i + 1, j + 1, h[3]);
}

} // namespace

bool IMap2DTileService::sampleHeight(const Platform::TileKey& tile, const HeightGrid& grid,
                                     const IHeightTileTable& loaded, Platform::Vector3& position)
{
    const double x0 = tile.bounds[0];
    const double y0 = tile.bounds[1];
    const double x1 = tile.bounds[2];
    const double y1 = tile.bounds[3];
    const int32_t W = grid.width;
    const int32_t H = grid.height;
    if (!grid.samples || W < 1 || H < 1 || !(x1 > x0) || !(y1 > y0))
        return false;
    // Points outside the tile would index before the grid.
    if (!(position.x >= x0 && position.x <= x1 && position.y >= y0 && position.y <= y1))
        return false;
    const double u = W * (position.x - x0) / (x1 - x0);
    const double v = H * (position.y - y0) / (y1 - y0);
    const int32_t i = static_cast<int32_t>(u);
    const int32_t j = static_cast<int32_t>(v);
    // h00, h10, h01, h11; rows run from the top down. Samples past the right or top edge come
    // from the neighbouring tile of the same size.
    double h[4];
    if (i + 1 < W && j + 1 < H) {
        const float* below = grid.samples + static_cast<size_t>(W) * (H - 1 - j) + i;
        const float* above = below - W;
        h[0] = below[0];
        h[1] = below[1];
        h[2] = above[0];
        h[3] = above[1];
    } else if (!edgeHeights(*this, tile, grid, loaded, i, j, h)) {
        return false;
    }
    // u and v are not negative here, so their integer parts are i and j. The cell is split along
    // its diagonal from (i, j) to (i + 1, j + 1).
    const double fu = u - i;
    const double fv = v - j;
    const double height = fv < fu ? fv * h[3] + (1.0 - fu) * h[0] + (fu - fv) * h[1]
                                  : (1.0 - fv) * h[0] + fu * h[3] + (fv - fu) * h[2];
    position.z = (height - heightOffset) * heightScale;
    return true;
}

} // namespace Map2D
