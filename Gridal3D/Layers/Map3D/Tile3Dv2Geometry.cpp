// Coverage, height map, sub-grid, skirts, merge and ray hits of version-2 tiles.
#include "Map3D/Tile3Dv2Geometry.h"

#include "Map3D/ScanlineFill.h"
#include "Map3D/TileGeodesy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace Map3D {

namespace {

// Copies through memcpy because the vertex records are raw bytes and the float offset inside them
// need not be aligned. The index is not checked against the block, and the layout must hold float
// positions, so the callers turn quantised tiles away first.
void position(const Tile3Dv2Data& tile, const Tile3Dv2Block& block, uint16_t index, float out[3])
{
    std::memcpy(out, block.vertices.data() + static_cast<size_t>(index) * tile.layout.vertexSize +
                         tile.layout.positionOffset,
                3 * sizeof(float));
}

// Width and height become divisors in the cell conversions, so NaN, infinite, empty and inverted
// rectangles are all refused here.
bool usableBounds(const double bounds[4])
{
    return std::isfinite(bounds[0]) && std::isfinite(bounds[1]) && std::isfinite(bounds[2]) &&
           std::isfinite(bounds[3]) && bounds[2] > bounds[0] && bounds[3] > bounds[1];
}

// Calls fill(a, b, c) with each triangle's corners in grid cells over bounds, carrying the
// ellipsoidal height. Each vertex is converted once per block, not once per triangle corner.
template <typename Fill>
void forEachTriangleInCells(const Tile3Dv2Data& tile, const double bounds[4], int gridSize, Fill&& fill)
{
    const double width = bounds[2] - bounds[0];
    const double height = bounds[3] - bounds[1];
    // One list of converted vertices per block, filled when the first part using that block comes
    // up; later parts sharing the block reuse it.
    std::vector<std::vector<ScanVertex>> cells(tile.blocks.size());
    for (const Tile3Dv2Part& part : tile.parts) {
        const Tile3Dv2Block& block = tile.blocks[part.block];
        std::vector<ScanVertex>& corners = cells[part.block];
        if (corners.empty()) {
            corners.resize(block.vertexCount);
            for (uint32_t v = 0; v < block.vertexCount; ++v) {
                float local[3];
                position(tile, block, static_cast<uint16_t>(v), local);
                // Stored positions are fractions of the tile's extent around its origin, so they
                // are scaled and shifted to Earth-centred coordinates before the geodetic
                // conversion.
                const Geodesy::Geodetic g = Geodesy::fromEarthCentred(tile.origin[0] + tile.extent[0] * local[0],
                                                                      tile.origin[1] + tile.extent[1] * local[1],
                                                                      tile.origin[2] + tile.extent[2] * local[2]);
                double x, y;
                Geodesy::toMercator(g, x, y);
                // Vertices outside the rectangle are pulled onto its edge, which keeps the cell
                // coordinates within 0 to gridSize. Triangles that cross the edge are therefore
                // squeezed rather than clipped.
                x = std::clamp(x, bounds[0], bounds[2]);
                y = std::clamp(y, bounds[1], bounds[3]);
                // With bounds 1000 wide and a grid of 128, a vertex 250 from the minimum x lands
                // at column 32. Rows count up from the minimum y.
                corners[v] = ScanVertex{(x - bounds[0]) / width * gridSize, (y - bounds[1]) / height * gridSize,
                                        g.height};
            }
        }
        // Testing t + 2 ignores an incomplete last triple and also copes with an empty index list,
        // where size() - 2 would wrap round.
        for (size_t t = 0; t + 2 < part.indices.size(); t += 3)
            fill(corners[part.indices[t]], corners[part.indices[t + 1]], corners[part.indices[t + 2]]);
    }
}

} // namespace

// Rasterises the triangles into a grid of flags, so cells under several overlapping triangles
// count once. With 512 of the 1024 cells marked the answer is 0.5.
double tileCoverage(const Tile3Dv2Data& tile, const double bounds[4])
{
    constexpr int kGrid = 32;
    if (tile.layout.quantised() || !usableBounds(bounds))
        return 0.0;
    bool cells[kGrid * kGrid] = {};
    forEachTriangleInCells(tile, bounds, kGrid, [&cells](ScanVertex a, ScanVertex b, ScanVertex c) {
        scanlineFill(kGrid, a, b, c, [&cells](int column, int row, double) { cells[row * kGrid + column] = true; });
    });
    return static_cast<double>(std::count(cells, cells + kGrid * kGrid, true)) / (kGrid * kGrid);
}

void buildHeightMap(const Tile3Dv2Data& tile, const double bounds[4], Foundation::Bitmap& map, double& mean)
{
    constexpr int kGrid = 128;
    // Both outputs are reset before the checks, so an early return leaves an empty map, which
    // sampleHeightMap then refuses by its size test.
    map = Foundation::Bitmap();
    mean = 0.0;
    if (tile.layout.quantised() || !usableBounds(bounds))
        return;
    map.create(kGrid, kGrid, 15, 0);
    float* cells = reinterpret_cast<float*>(map.pixels.data());
    forEachTriangleInCells(tile, bounds, kGrid, [cells](ScanVertex a, ScanVertex b, ScanVertex c) {
        scanlineFill(kGrid, a, b, c, [cells](int column, int row, double value) {
            // Where triangles overlap, the highest surface wins. The comparison also involves the
            // cell's starting value, which is why heights below 0 never show, and a NaN height
            // loses it and leaves the cell unchanged.
            float& cell = cells[row * kGrid + column];
            cell = std::max(cell, static_cast<float>(value));
        });
    });
    double sum = 0.0;
    for (int i = 0; i < kGrid * kGrid; ++i)
        sum += cells[i];
    // The divisor is the full 16384 cells, including those no triangle reached: if half the cells
    // hold 200 and the rest 0, the mean is 100.
    mean = sum * (1.0 / (kGrid * kGrid));
}

bool sampleHeightMap(const Foundation::Bitmap& map, const double bounds[4], double x, double y, double& height)
{
    constexpr int kGrid = 128;
    if (map.width != kGrid || map.height != kGrid || map.pixels.size() < kGrid * kGrid * sizeof(float) ||
        !usableBounds(bounds))
        return false;
    // Written as a negated inside test so that a NaN coordinate fails it too. The height argument
    // is left untouched whenever the answer is false.
    if (!(x >= bounds[0] && x <= bounds[2] && y >= bounds[1] && y <= bounds[3]))
        return false;
    const float* cells = reinterpret_cast<const float*>(map.pixels.data());
    const auto at = [cells](int column, int row) { return static_cast<double>(cells[row * kGrid + column]); };
    const double fx = kGrid * (x - bounds[0]) / (bounds[2] - bounds[0]);
    const double fy = kGrid * (y - bounds[1]) / (bounds[3] - bounds[1]);
    // On the maximum edge fx is exactly 128, so the cell is clamped to 127.
    const int r = std::clamp(static_cast<int>(std::floor(fx)), 0, kGrid - 1);
    const int o = std::clamp(static_cast<int>(std::floor(fy)), 0, kGrid - 1);
    // The neighbour is clamped as well, so the last column and row interpolate between equal
    // values and the surface stays flat there.
    const int r1 = std::min(r + 1, kGrid - 1);
    const int o1 = std::min(o + 1, kGrid - 1);
    // The fractions weight the three corners of whichever half of the cell holds the point, and
    // the weights sum to 1. For s = 0.25 and t = 0.5 the second branch applies: 0.5 of (r, o1),
    // 0.25 of (r, o) and 0.25 of (r1, o).
    const double s = fx - std::floor(fx);
    const double t = fy - std::floor(fy);
    // The cell is split along its diagonal from (r1, o) to (r, o1).
    if (1.0 - t < s)
        height = (1.0 - s) * at(r, o1) + (s + t - 1.0) * at(r1, o1) + (1.0 - t) * at(r1, o);
    else
        height = t * at(r, o1) + (1.0 - t - s) * at(r, o) + s * at(r1, o);
    return true;
}

// Derives a square vertex grid from the part's index range, walks the low bits of the tile numbers
// to find the wanted corner, then rebuilds the triangles from there. Nothing is written until
// every check has passed, so a false answer leaves the tile unchanged.
bool selectSubGrid(Tile3Dv2Data& tile, size_t partIndex, int levels, int tileX, int tileY)
{
    if (levels <= 0 || levels > 31 || partIndex >= tile.parts.size())
        return false;
    Tile3Dv2Part& part = tile.parts[partIndex];
    Tile3Dv2Block& block = tile.blocks[part.block];
    if (part.indices.empty())
        return false;
    // Vertices along one side of the grid: a range of 4225 indices gives 65. This holds only if
    // the part's vertices are numbered row by row without gaps.
    const int64_t b = static_cast<int64_t>(std::floor(std::sqrt(static_cast<float>(part.maxIndex - part.minIndex + 1))));
    // Cells along one side of the wanted piece: 65 >> 1 is 32, and 65 >> 2 is 16. Zero means the
    // grid is too coarse to be divided that far.
    const int64_t c = b >> levels;
    if (c == 0)
        return false;
    int64_t start = part.minIndex;
    double du = 0.0, dv = 0.0;
    // Bit i of the tile number chooses a half at one level, with bit 0 the finest. For levels = 2,
    // c = 16 and low x bits 11, the start moves 16 + 32 = 48 columns and du becomes -(1/4 + 1/2) =
    // -0.75.
    for (int i = 0; i < levels; ++i) {
        const int64_t step = c << i;
        const double shift = 1.0 / std::ldexp(1.0, levels - i);
        if ((tileX >> i) & 1) {
            start += step;
            du -= shift;
        }
        // Grid rows run against the tile's y number: a clear bit moves the start to later rows, a
        // set bit moves the texture offset instead.
        if ((tileY >> i) & 1)
            dv -= shift;
        else
            start += b * step;
    }
    const int64_t n = c;
    // The grid is taken on trust from the index range: every rewritten index must still lie in the block.
    const int64_t last = start + b * (n - 1) + (n - 1) + b + 1;
    // The last index is the far corner of the last cell. With b = 65, n = 32 and start = 32 + 65 *
    // 32 = 2112 it is 4224, which just fits a block of 4225 vertices.
    if (start < 0 || last >= static_cast<int64_t>(block.vertexCount))
        return false;
    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(6 * n * n));
    for (int64_t row = 0; row < n; ++row)
        for (int64_t column = 0; column < n; ++column) {
            const int64_t h = start + b * row + column;
            // Two triangles per cell, sharing the diagonal from h + 1 to h + b and wound the same
            // way.
            for (int64_t index : {h, h + 1, h + b, h + 1, h + b + 1, h + b})
                indices.push_back(static_cast<uint16_t>(index));
        }
    part.indices = std::move(indices);
    // The range must follow the new indices. It now spans parts of rows outside the piece, so a
    // second call on the same part would work out a different grid side; select once per part.
    part.minIndex = static_cast<uint16_t>(start);
    part.maxIndex = static_cast<uint16_t>(last);
    // du and dv are fractions of the whole ancestor tile, so the offset has to act before the
    // scale: with levels = 2 and du = -0.75, u from 0.75 to 1 becomes 0 to 1. The matrix belongs
    // to the block, so other parts using that block are affected too.
    Foundation::Matrix4f zoom = Foundation::Matrix4f::identity();
    zoom.m[0] = zoom.m[5] = static_cast<float>(std::ldexp(1.0, levels));
    Foundation::Matrix4f shift = Foundation::Matrix4f::identity();
    shift.m[12] = static_cast<float>(du);
    shift.m[13] = static_cast<float>(dv);
    Foundation::Matrix4f::multiply(zoom, zoom, shift);
    Foundation::Matrix4f::multiply(block.textureMatrix, zoom, block.textureMatrix);
    return true;
}

// Finds the edges used by just one triangle and hangs a two-triangle wall under each, in a new
// block and part. The surface part itself is not altered, and failures are detected before the
// tile is touched.
bool addSkirt(Tile3Dv2Data& tile, size_t partIndex, const double up[3])
{
    // An index out of range answers false; a quantised tile answers true without gaining a skirt.
    if (partIndex >= tile.parts.size() || tile.layout.quantised())
        return partIndex < tile.parts.size();
    struct Edge {
        uint32_t triangle;
        bool highToLow;
        int uses;
    };
    const Tile3Dv2Part part = tile.parts[partIndex];
    std::map<std::pair<uint16_t, uint16_t>, Edge> edges;
    // Keeps the edges in the order the triangles first use them, so the wall follows triangle
    // order rather than the map's key order.
    std::vector<std::pair<uint16_t, uint16_t>> order;
    for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            const uint16_t from = part.indices[t + static_cast<size_t>(k)];
            const uint16_t to = part.indices[t + static_cast<size_t>((k + 1) % 3)];
            const std::pair<uint16_t, uint16_t> key{std::min(from, to), std::max(from, to)};
            auto found = edges.find(key);
            if (found == edges.end()) {
                // The key drops the edge's direction, so the way the first triangle walks it is
                // remembered for winding the wall later.
                edges.emplace(key, Edge{static_cast<uint32_t>(t / 3), from > to, 1});
                order.push_back(key);
                continue;
            }
            Edge& edge = found->second;
            // A third use means more than two triangles meet at the edge. A repeat within one
            // triangle means it is degenerate: indices 5, 5, 7 use edge 5-7 twice.
            if (edge.uses >= 2 || edge.triangle == t / 3)
                return false;
            ++edge.uses;
        }
    }
    const Tile3Dv2Block& source = tile.blocks[part.block];
    const uint32_t size = tile.layout.vertexSize;
    std::map<uint16_t, uint16_t> placed;
    // Copying the source block carries over its texture matrix and other settings; the vertices
    // are then replaced and the box is recomputed below.
    Tile3Dv2Block skirt = source;
    skirt.vertices.clear();
    std::vector<uint16_t> indices;
    float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Each boundary vertex becomes a pair: itself and a copy moved down, both indexed in 16 bits.
    const auto place = [&](uint16_t vertex) -> uint16_t {
        auto found = placed.find(vertex);
        if (found != placed.end())
            return found->second;
        // The whole record is inserted twice, so both copies share every attribute, and only the
        // second one's position is overwritten. Here at is the byte offset of the pair.
        const size_t at = skirt.vertices.size();
        const uint8_t* record = source.vertices.data() + static_cast<size_t>(vertex) * size;
        skirt.vertices.insert(skirt.vertices.end(), record, record + size);
        skirt.vertices.insert(skirt.vertices.end(), record, record + size);
        float p[3], moved[3];
        std::memcpy(p, record + tile.layout.positionOffset, sizeof p);
        for (int axis = 0; axis < 3; ++axis) {
            // Positions are fractions of the extent, so the 100-unit drop is divided by it on each
            // axis: with up = 1 and an extent of 2000, the coordinate falls by 0.05.
            moved[axis] = static_cast<float>(p[axis] - 100.0 * up[axis] / tile.extent[axis]);
            low[axis] = std::min({low[axis], p[axis], moved[axis]});
            high[axis] = std::max({high[axis], p[axis], moved[axis]});
        }
        std::memcpy(skirt.vertices.data() + at + size + tile.layout.positionOffset, moved, sizeof moved);
        // Taken before the vertex is entered in placed, so top copies get 0, 2, 4 and so on, and
        // the lowered copy is always the next number.
        const uint16_t number = static_cast<uint16_t>(placed.size() * 2);
        placed.emplace(vertex, number);
        return number;
    };
    size_t boundary = 0;
    for (const auto& key : order)
        if (edges[key].uses == 1)
            ++boundary;
    // A closed surface, or a part without triangles, has no open edge to hang a wall from, which
    // counts as success.
    if (boundary == 0)
        return true;
    std::map<uint16_t, bool> boundaryVertices;
    for (const auto& key : order)
        if (edges[key].uses == 1)
            boundaryVertices[key.first] = boundaryVertices[key.second] = true;
    // Each boundary vertex needs two records, so 32767 of them make 65534 vertices with a highest
    // index of 65533.
    if (boundaryVertices.size() > 32767)
        return true;
    for (const auto& key : order) {
        const Edge& edge = edges[key];
        if (edge.uses != 1)
            continue;
        const uint16_t a = place(key.first);
        const uint16_t b = place(key.second);
        const uint16_t a2 = static_cast<uint16_t>(a + 1), b2 = static_cast<uint16_t>(b + 1);
        // The wall must walk the shared edge opposite to the surface triangle so that both keep a
        // consistent winding. If the triangle goes from b to a, the wall's first triangle b, a2, a
        // closes from a to b.
        if (edge.highToLow)
            indices.insert(indices.end(), {b, a2, a, a2, b, b2});
        else
            indices.insert(indices.end(), {a, a2, b, b, a2, b2});
    }
    skirt.vertexCount = static_cast<uint32_t>(placed.size() * 2);
    for (int axis = 0; axis < 3; ++axis) {
        skirt.boxMin[axis] = low[axis];
        skirt.boxMax[axis] = high[axis];
    }
    Tile3Dv2Part wall = part;
    // The number of the block about to be appended, so it must be read before the push. The push
    // may also move the blocks and invalidate source, which is why it comes after the last use of
    // place.
    wall.block = static_cast<uint16_t>(tile.blocks.size());
    wall.indices = std::move(indices);
    wall.minIndex = 0;
    wall.maxIndex = static_cast<uint16_t>(skirt.vertexCount - 1);
    tile.blocks.push_back(std::move(skirt));
    tile.parts.push_back(std::move(wall));
    return true;
}

namespace {

// Byte offset of the position within the 14-byte quantised record: three 16-bit values fill bytes
// 8 to 13.
constexpr size_t kQuantisedPosition = 8;

// Moves a quantised block's positions from its own box into `low`..`high` (single precision).
void requantise(Tile3Dv2Block& block, size_t from, size_t count, const float ownLow[3], const float ownHigh[3],
                const float low[3], const float high[3])
{
    // The range is given in vertices, so a merge can convert just the records it has appended.
    for (size_t v = from; v < from + count; ++v) {
        uint8_t* p = block.vertices.data() + v * 14 + kQuantisedPosition;
        for (int axis = 0; axis < 3; ++axis) {
            uint16_t q;
            std::memcpy(&q, p + 2 * axis, 2);
            // Decodes against the block's own box, where 0 is the low side and 65535 the high
            // side. A full 65535 in a box of 0 to 10 is the value 10, which in a union of 0 to 20
            // is stored as 32768.
            const float value = ownLow[axis] + (ownHigh[axis] - ownLow[axis]) * static_cast<float>(q) / 65535.0f;
            // A union flat on this axis has one value: 0. A box given upside down can put the value
            // outside the union, so it is clamped before it becomes an integer.
            double requantised = 0.0;
            if (high[axis] > low[axis])
                requantised = std::floor((value - low[axis]) / (high[axis] - low[axis]) * 65535.0f + 0.5f);
            // NaN would pass through the clamp, and converting it to an integer is undefined, so
            // non-finite results become 0 first.
            q = static_cast<uint16_t>(std::clamp(std::isfinite(requantised) ? requantised : 0.0, 0.0, 65535.0));
            std::memcpy(p + 2 * axis, &q, 2);
        }
    }
}

} // namespace

// Grows each part greedily with its right-hand neighbour. Parts of 30000, 30000 and 20000 vertices
// end as two: the first pair makes 60000, and adding the third would exceed the limit.
void mergeQuantisedParts(Tile3Dv2Data& tile)
{
    if (!tile.layout.quantised() || tile.parts.size() != tile.blocks.size())
        return;
    // Merging rewrites blocks in place: only when each part has a block of its own, in order.
    for (size_t i = 0; i < tile.parts.size(); ++i)
        if (tile.parts[i].block != i)
            return;
    size_t i = 0;
    while (i + 1 < tile.parts.size()) {
        Tile3Dv2Block& first = tile.blocks[i];
        Tile3Dv2Block& second = tile.blocks[i + 1];
        if (first.vertexCount + second.vertexCount >= 65536) {
            ++i;
            continue;
        }
        float firstLow[3], firstHigh[3], secondLow[3], secondHigh[3], low[3], high[3];
        for (int axis = 0; axis < 3; ++axis) {
            // The original boxes are saved because both blocks must be decoded with their own, and
            // the first block's box is overwritten further down.
            firstLow[axis] = static_cast<float>(first.boxMin[axis]);
            firstHigh[axis] = static_cast<float>(first.boxMax[axis]);
            secondLow[axis] = static_cast<float>(second.boxMin[axis]);
            secondHigh[axis] = static_cast<float>(second.boxMax[axis]);
            low[axis] = std::min(firstLow[axis], secondLow[axis]);
            high[axis] = std::max(firstHigh[axis], secondHigh[axis]);
        }
        // Marks where the second block's vertices begin. It must be read before vertexCount grows,
        // since it limits the first conversion, starts the second and offsets the appended
        // indices.
        const uint32_t base = first.vertexCount;
        requantise(first, 0, base, firstLow, firstHigh, low, high);
        first.vertices.insert(first.vertices.end(), second.vertices.begin(), second.vertices.end());
        requantise(first, base, second.vertexCount, secondLow, secondHigh, low, high);
        first.vertexCount += second.vertexCount;
        for (int axis = 0; axis < 3; ++axis) {
            first.boxMin[axis] = low[axis];
            first.boxMax[axis] = high[axis];
        }
        Tile3Dv2Part& part = tile.parts[i];
        const Tile3Dv2Part& next = tile.parts[i + 1];
        for (uint16_t index : next.indices)
            part.indices.push_back(static_cast<uint16_t>(index + base));
        // minmax_element on an empty list gives the end iterator, which must not be dereferenced,
        // so the old range is kept then.
        if (!part.indices.empty()) {
            const auto [lowest, highest] = std::minmax_element(part.indices.begin(), part.indices.end());
            part.minIndex = *lowest;
            part.maxIndex = *highest;
        }
        // Part and block are removed together to keep one block per part. From here second and
        // next no longer name the merged pair, and i stays put so that the enlarged part is tried
        // against its new neighbour.
        tile.parts.erase(tile.parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        tile.blocks.erase(tile.blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        for (size_t later = i + 1; later < tile.parts.size(); ++later)
            tile.parts[later].block = static_cast<uint16_t>(later);
    }
}

namespace {

// Intersects the ray's parameter intervals for the three pairs of box planes. Along one axis,
// origin 0 and direction 1 against a box from 2 to 5 give the interval 2 to 5.
bool meetsBox(const double origin[3], const double direction[3], const double low[3], const double high[3])
{
    double near = -DBL_MAX, far = DBL_MAX;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to these planes cannot be divided by its direction; it either lies
        // between them all the way or misses the box.
        if (std::fabs(direction[axis]) < 1e-300) {
            if (origin[axis] < low[axis] || origin[axis] > high[axis])
                return false;
            continue;
        }
        double t0 = (low[axis] - origin[axis]) / direction[axis];
        double t1 = (high[axis] - origin[axis]) / direction[axis];
        if (t0 > t1)
            std::swap(t0, t1);
        near = std::max(near, t0);
        far = std::min(far, t1);
    }
    // Requiring far >= 0 drops boxes wholly behind the origin but keeps one that contains it,
    // where near is negative.
    return near <= far && far >= 0.0;
}

void subtract(const double a[3], const double b[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// Skips blocks whose box the ray misses, then solves each triangle for the ray parameter and the
// barycentric weights u and v. Skirt parts are tested like others. The direction need not have
// unit length, as distance counts multiples of it.
bool intersectTile(const Tile3Dv2Data& tile, const double origin[3], const double direction[3], double& distance,
                   double hit[3], double normal[3])
{
    if (tile.layout.quantised())
        return false;
    bool found = false;
    double best = DBL_MAX;
    for (const Tile3Dv2Part& part : tile.parts) {
        const Tile3Dv2Block& block = tile.blocks[part.block];
        if (!meetsBox(origin, direction, block.boxMin, block.boxMax))
            continue;
        for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
            double corner[3][3];
            for (int k = 0; k < 3; ++k) {
                float p[3];
                position(tile, block, part.indices[t + static_cast<size_t>(k)], p);
                for (int axis = 0; axis < 3; ++axis)
                    corner[k][axis] = p[axis];
            }
            double e1[3], e2[3], pvec[3], tvec[3], qvec[3];
            subtract(corner[1], corner[0], e1);
            subtract(corner[2], corner[0], e2);
            cross(direction, e2, pvec);
            const double det = dot(e1, pvec);
            // A determinant near 0 means the ray runs parallel to the triangle's plane. Only its
            // size is tested, so triangles are hit from both sides.
            if (std::fabs(det) < 1e-07)
                continue;
            const double inverse = 1.0 / det;
            subtract(origin, corner[0], tvec);
            const double u = dot(tvec, pvec) * inverse;
            if (u < 0.0 || u > 1.0)
                continue;
            cross(tvec, e1, qvec);
            const double v = dot(direction, qvec) * inverse;
            if (v < 0.0 || u + v > 1.0)
                continue;
            const double along = dot(e2, qvec) * inverse;
            // Hits behind the origin are dropped, and on equal distances the earlier triangle
            // stays.
            if (along < 0.0 || along >= best)
                continue;
            best = along;
            found = true;
            double n[3];
            cross(e1, e2, n);
            const double length = std::sqrt(dot(n, n));
            // The normal is the negated cross product of the edges: corners (0,0,0), (1,0,0),
            // (0,1,0) give (0,0,-1), whichever side the ray comes from.
            for (int axis = 0; axis < 3; ++axis) {
                hit[axis] = origin[axis] + along * direction[axis];
                normal[axis] = length > 0.0 ? -n[axis] / length : 0.0;
            }
        }
    }
    // On a miss distance, hit and normal all keep the caller's values.
    if (found)
        distance = best;
    return found;
}

} // namespace Map3D
