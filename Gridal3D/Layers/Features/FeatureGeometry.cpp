// Feature geometry helpers.
#include "Features/FeatureGeometry.h"

#include "Convertion/MercatorTile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace Features {

namespace {

// Half the width of the Web Mercator square in metres; the two converters below clamp to it.
constexpr double kHalfExtent = 20037508.342789244;
constexpr double kPi = 3.14159265358979323846;
// Edges closer to parallel with a grid line than this are not split by it.
constexpr double kParallel = 1.1920928955078125e-07;

// Metres outside the square give exactly -180 or 180 rather than an angle beyond them; inside it
// the scale is linear, so 10018754.17 gives 90.
double mercatorToLongitude(double x)
{
    x = std::max(x, -kHalfExtent);
    if (x > kHalfExtent)
        return 180.0;
    return x / kHalfExtent * 180.0;
}

// Inverse Mercator: a is y rescaled to -pi..pi, and 2 * atan(e^a) - pi/2 turns it into a latitude.
// The clamp bounds the result at about 85.0511 degrees north and south.
double mercatorToLatitude(double y)
{
    y = std::max(y, -kHalfExtent);
    const double a = y > kHalfExtent ? kPi : y / kHalfExtent * 180.0 * kPi / 180.0;
    return (2.0 * std::atan(std::exp(a)) - kPi / 2.0) * 57.29577951308232;
}

// A tile's bounds in metres, with the degrees at a fraction across it.
struct TileFrame {
    double west, south, east, north;
    explicit TileFrame(const Foundation::Vector3<int>& tile)
    {
        Convertion::MERCATORTILE2MMBOUNDS(tile, west, south, east, north);
    }
    // Fractions run from 0 at the west or south edge to 1 at the east or north. The blend is done
    // in metres before converting, so equal steps of v are equal Mercator heights, not equal steps
    // in degrees.
    double lon(double u) const { return mercatorToLongitude(east * u + west * (1.0 - u)); }
    double lat(double v) const { return mercatorToLatitude(north * v + south * (1.0 - v)); }
};

ContourVertex gridVertex(double x, double y)
{
    ContourVertex v;
    v.x = x;
    v.y = y;
    return v;
}

// Exact comparison of coordinates, without the tolerance of removeDuplicateVertices; flags and up
// play no part.
bool samePosition(const ContourVertex& a, const ContourVertex& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

ExtrudedVertex baseVertex(const ContourVertex& v)
{
    ExtrudedVertex out;
    out.x = static_cast<float>(v.x);
    out.y = static_cast<float>(v.y);
    out.z = static_cast<float>(v.z);
    return out;
}

// Same position as the base vertex; only up and the height byte set the top apart. heightByte must
// lie in 0..255, since the cast keeps just the low eight bits.
ExtrudedVertex topVertex(const ContourVertex& v, int heightByte)
{
    ExtrudedVertex out = baseVertex(v);
    for (int c = 0; c < 3; ++c)
        out.up[c] = encodeDirection(v.up[c]);
    out.height = static_cast<uint8_t>(heightByte);
    return out;
}

// Turns a plain triangle list into distinct vertices plus one index per original vertex, numbering
// them by first appearance: A B C C D A becomes A B C D with 0 1 2 2 3 0. Key::hash must agree for
// vertices that Key::equal accepts, or duplicates survive.
template <class Vertex, class Key>
void weld(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices)
{
    indices.clear();
    indices.reserve(vertices.size());
    std::vector<Vertex> distinct;
    distinct.reserve(vertices.size() / 2);
    IndexTable seen;
    seen.reset(vertices.size());
    for (const Vertex& v : vertices) {
        const auto fresh = static_cast<uint32_t>(distinct.size());
        const uint32_t index =
            seen.findOrAdd(Key::hash(v), fresh, [&](uint32_t known) { return Key::equal(distinct[known], v); });
        // Getting the fresh number back means the vertex was new. It has to be stored at once,
        // because the table now refers to that slot and later comparisons read it.
        if (index == fresh)
            distinct.push_back(v);
        indices.push_back(index);
    }
    vertices.swap(distinct);
}

} // namespace

// Drops a vertex lying within 1e-6 of its successor on every axis, so the last of a run stays,
// with its own flags. The ring is cyclic: a closing repeat of the first vertex goes too, and a
// ring whose points all coincide ends up empty.
void removeDuplicateVertices(std::vector<Contour>& contours)
{
    for (Contour& contour : contours) {
        const std::vector<ContourVertex>& in = contour.vertices;
        if (in.size() < 2)
            continue;
        std::vector<ContourVertex> kept;
        for (size_t k = 0; k < in.size(); ++k) {
            const ContourVertex& next = in[(k + 1) % in.size()];
            if (std::fabs(in[k].x - next.x) < 1e-6 && std::fabs(in[k].y - next.y) < 1e-6 &&
                std::fabs(in[k].z - next.z) < 1e-6)
                continue;
            kept.push_back(in[k]);
        }
        kept.shrink_to_fit();
        contour.vertices.swap(kept);
    }
}

// Runs each contour through the tessellator as a polygon of its own, so contours never merge with
// each other, and one contour may yield several loops or none. The loops do not inherit the
// contour's flags. output must not be the same vector as input, as it is cleared first.
void normalizeContours(Foundation::Tessellator<ContourVertex>& tessellator, const std::vector<Contour>& input,
                       const float normal[3], std::vector<Contour>& output)
{
    output.clear();
    const double n[3] = {normal[0], normal[1], normal[2]};
    for (const Contour& contour : input) {
        // The tessellator keeps the vertices' addresses until the polygon ends.
        std::vector<ContourVertex> ring = contour.vertices;
        tessellator.boundaryOnly = 1;
        tessellator.windingMode = 1;
        tessellator.vertices.clear();
        tessellator.primitiveStarts.clear();
        tessellator.beginPolygon(n);
        tessellator.beginContour();
        for (ContourVertex& v : ring)
            tessellator.addVertex(v);
        tessellator.endContour();
        tessellator.endPolygon();

        const std::vector<uint32_t>& starts = tessellator.primitiveStarts;
        // Each start marks a loop that runs to the next start or to the end of the vertices:
        // starts 0 and 4 with 7 vertices give 0..3 and 4..6.
        for (size_t i = 0; i < starts.size(); ++i) {
            const size_t begin = starts[i];
            const size_t end = i + 1 < starts.size() ? starts[i + 1] : tessellator.vertices.size();
            Contour loop;
            loop.vertices.assign(tessellator.vertices.begin() + static_cast<std::ptrdiff_t>(begin),
                                 tessellator.vertices.begin() + static_cast<std::ptrdiff_t>(end));
            if (contour.flags & 8)
                std::reverse(loop.vertices.begin(), loop.vertices.end());
            output.push_back(std::move(loop));
        }
        tessellator.vertices.clear();
        tessellator.primitiveStarts.clear();
    }
}

// Splits contour edges where they cross the lines of an n by n grid over the tile, with
// coordinates in degrees. The contours keep their number, order and flags; one with fewer than two
// vertices becomes empty. With n below 1 only the duplicate removal has an effect.
void subdivideContours(std::vector<Contour>& contours, const Foundation::Vector3<int>& tile, int n)
{
    const TileFrame frame(tile);
    const double west = frame.lon(0.0), east = frame.lon(1.0);
    const double south = frame.lat(0.0), north = frame.lat(1.0);

    std::vector<Contour> result;
    result.reserve(contours.size());
    for (const Contour& contour : contours) {
        result.emplace_back();
        Contour& out = result.back();
        out.flags = contour.flags;
        const std::vector<ContourVertex>& in = contour.vertices;
        if (in.size() < 2)
            continue;
        for (size_t k = 0; k < in.size(); ++k) {
            const ContourVertex& p = in[k];
            const ContourVertex& q = in[(k + 1) % in.size()];
            out.vertices.push_back(p);
            if (n < 1)
                continue;
            const double dx = q.x - p.x, dy = q.y - p.y;
            // Crossings keyed by their place along the edge; the first at a place stays.
            std::map<double, std::pair<double, double>> crossings;
            for (int m = 0; m < n; ++m) {
                const double f = static_cast<double>(m) / n;
                // One line of constant latitude, one of constant longitude, and two diagonals on
                // either side of the tile's south-west to north-east diagonal, the direction in
                // which buildTileGridTriangles cuts its cells. At m = 0 both diagonals are that
                // same line, and the map keeps one crossing for equal t.
                const double lines[4][4] = {
                    {east, frame.lat(f), west, frame.lat(f)},
                    {frame.lon(f), north, frame.lon(f), south},
                    {east, frame.lat(1.0 - f), frame.lon(f), south},
                    {west, frame.lat(f), frame.lon(1.0 - f), north},
                };
                for (const auto& line : lines) {
                    const double sx = line[2] - line[0], sy = line[3] - line[1];
                    // Cross product of edge and line; it is also 0 for an edge of no length, which
                    // therefore gets no crossings. For the edge (0,0)-(10,0) and the line
                    // (4,1)-(4,-1), den is 20 and t is 8 / 20 = 0.4, giving the point (4,0).
                    const double den = dy * sx - dx * sy;
                    if (std::fabs(den) < kParallel)
                        continue;
                    // Bounded on the edge only: the whole grid line counts, not just S to E.
                    const double t = ((line[3] - p.y) * sx - sy * (line[2] - p.x)) / den;
                    if (t >= 0.0 && t <= 1.0)
                        crossings.emplace(t, std::make_pair(p.x + t * dx, p.y + t * dy));
                }
            }
            // The map is sorted by t, so the new vertices follow the edge from p towards q.
            for (const auto& crossing : crossings) {
                ContourVertex v;
                v.x = crossing.second.first;
                v.y = crossing.second.second;
                // Bit 4 carries over from the edge's start, so every piece of an edge that
                // appendExtrudedWalls skips is skipped as well.
                v.flags = static_cast<uint8_t>(p.flags & ~1u);
                out.vertices.push_back(v);
            }
        }
    }
    contours.swap(result);
    // Crossings at t = 0 or t = 1 repeat an end of the edge; those matching it in z too are merged
    // here.
    removeDuplicateVertices(contours);
}

// Gives 2 * n * n triangles, column by column from the west and each column from the south; n = 2
// gives 8. Neighbouring cells compute a shared edge from the same fraction, so their corners match
// exactly.
void buildTileGridTriangles(const Foundation::Vector3<int>& tile, int n, std::vector<Contour>& output)
{
    output.clear();
    if (n < 1)
        return;
    const TileFrame frame(tile);
    output.reserve(static_cast<size_t>(n) * static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        const double lon0 = frame.lon(static_cast<double>(i) / n), lon1 = frame.lon(static_cast<double>(i + 1) / n);
        for (int j = 0; j < n; ++j) {
            const double lat0 = frame.lat(static_cast<double>(j) / n);
            const double lat1 = frame.lat(static_cast<double>(j + 1) / n);
            Contour a, b;
            // Both triangles run counter-clockwise with north up and share the south-west to
            // north-east diagonal.
            a.vertices = {gridVertex(lon0, lat0), gridVertex(lon1, lat0), gridVertex(lon1, lat1)};
            b.vertices = {gridVertex(lon1, lat1), gridVertex(lon0, lat1), gridVertex(lon0, lat0)};
            output.push_back(std::move(a));
            output.push_back(std::move(b));
        }
    }
}

// Adds to what out already holds. Each contour should have at least three vertices: extra ones are
// ignored, but a shorter contour shifts the grouping into threes for everything after it.
void appendTriangles(const std::vector<Contour>& triangles, std::vector<PositionVertex>& out)
{
    out.reserve(out.size() + triangles.size() * 3);
    for (const Contour& triangle : triangles) {
        const size_t count = std::min<size_t>(3, triangle.vertices.size());
        for (size_t k = 0; k < count; ++k) {
            const ContourVertex& v = triangle.vertices[k];
            out.push_back({static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
        }
    }
}

void appendExtrudedTriangles(const std::vector<Contour>& triangles, int heightByte, std::vector<ExtrudedVertex>& out)
{
    out.reserve(out.size() + triangles.size() * 3);
    for (const Contour& triangle : triangles) {
        const size_t count = std::min<size_t>(3, triangle.vertices.size());
        for (size_t k = 0; k < count; ++k)
            out.push_back(topVertex(triangle.vertices[k], heightByte));
    }
}

// Builds two triangles per ring edge, from the base up to the top. Bit 4 in a vertex's flags
// suppresses the wall of the edge starting there.
void appendExtrudedWalls(const std::vector<Contour>& rings, int heightByte, std::vector<ExtrudedVertex>& out)
{
    for (const Contour& ring : rings) {
        const std::vector<ContourVertex>& v = ring.vertices;
        const size_t n = v.size();
        // Leave out a closing repeat of the first vertex: it would add a zero-length wall.
        size_t c = n;
        // An empty ring never reads v[0], and a ring of identical points shrinks to c = 0 and gets
        // no walls.
        while (c > 0 && samePosition(v[c - 1], v[0]))
            --c;
        out.reserve(out.size() + c * 6);
        for (size_t a = 0; a < c; ++a) {
            if (v[a].flags & 4)
                continue;
            // For A B C A, c is 3 and the last wall runs from C to the stored repeat; for A B C it
            // wraps round to v[0].
            const ContourVertex& b = a + 1 < n ? v[a + 1] : v[0];
            const ExtrudedVertex aBase = baseVertex(v[a]), bBase = baseVertex(b);
            const ExtrudedVertex aTop = topVertex(v[a], heightByte), bTop = topVertex(b, heightByte);
            out.insert(out.end(), {aBase, bBase, bTop, bTop, aTop, aBase});
        }
    }
}

// Call once, after the last append: a second run would index the already distinct vertices and
// lose the triangle list.
void indexVertices(std::vector<PositionVertex>& vertices, std::vector<uint32_t>& indices)
{
    weld<PositionVertex, PositionKey>(vertices, indices);
}

void indexExtrudedVertices(std::vector<ExtrudedVertex>& vertices, std::vector<uint32_t>& indices)
{
    weld<ExtrudedVertex, ExtrudedKey>(vertices, indices);
}

// Packs a height into 0..255 on a logarithmic scale, log2(h + 1) * 12.75 rounded down, so low
// heights get finer steps. Height 0 gives 0, 1 gives 12, 1023 gives 127, and anything from 1048575
// up gives 255.
int encodeExtrudeHeight(float height)
{
    // Written so that NaN lands on 0 as well.
    const float h = height > 0.0f ? height : 0.0f;
    const float t = h > 1048575.0f ? 1048576.0f : h + 1.0f;
    return static_cast<int>(logf(t) / logf(2.0f) * 255.0f / 20.0f);
}

// Maps -1, 0 and 1 to 1, 128 and 255, dropping fractions. Components are expected within -1..1;
// beyond that the mask wraps, so 2 gives 382 and then 126. NaN and infinity give 128.
uint8_t encodeDirection(float component)
{
    const double value = static_cast<double>(component * 127.0f) + 128.0;
    // Out of the int range (only a broken direction gets there) the byte is the middle.
    if (!(std::fabs(value) < 2147483647.0))
        return 128;
    return static_cast<uint8_t>(static_cast<int>(value) & 0xFF);
}

} // namespace Features
