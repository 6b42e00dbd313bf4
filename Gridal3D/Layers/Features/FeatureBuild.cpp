// Feature geometry: contours of each feature, polylines by run length, welded flat and extruded
// meshes in 16-bit parts, their renderables and device buffers.
#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "Features/FeatureData.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FeatureLayer.h"
#include "Features/FillPatterns.h"
#include "Foundation/Log.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Orvex/ThreadSlots.h"
#include "Render/TextureResource.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>

namespace Features {

namespace {

constexpr int kWindingNonZero = 1;
// Keeps what is covered at least twice. With grid triangles as one cover and the polygon as the
// other, that is their intersection.
constexpr int kWindingAbsGeqTwo = 4;

// Stands in for the style of a batch that has none. All such batches share this one record, so it
// is handed out as const.
const Style& defaultStyleRecord()
{
    static const Style style;
    return style;
}

// Flag 4 on a vertex hides the edge from it to the next vertex, the last vertex's edge leading
// back to the first. An open line therefore carries the flag on its last vertex.
bool drawnEdge(const ContourVertex& v)
{
    return !(v.flags & 4);
}

void setColour(float out[4], const Color& c)
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// One mesh of a batch as its features are appended: welded vertices with their state and owner.
template <class Vertex>
struct WeldedMesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint8_t> states;
    std::vector<uint32_t> ids;

    void clear()
    {
        vertices.clear();
        indices.clear();
        states.clear();
        ids.clear();
    }
    // A mesh of this thread's builds, kept between batches (up to a bound) so that building one
    // after another neither allocates nor faults in fresh memory each time.
    static WeldedMesh& scratch()
    {
        // There is one mesh per thread and vertex type. A second call on the same thread empties
        // the mesh handed out before, so builds on one thread must not nest.
        thread_local WeldedMesh mesh;
        mesh.clear();
        return mesh;
    }
    void releaseIfLarge()
    {
        // The bound is 16 * 1048576 = 16777216 bytes. Capacity is measured rather than size,
        // because clear keeps the memory; assigning a fresh mesh gives it back.
        constexpr size_t kKeptBytes = size_t(16) << 20;
        const size_t bytes = vertices.capacity() * sizeof(Vertex) + indices.capacity() * sizeof(uint32_t) +
                             states.capacity() + ids.capacity() * sizeof(uint32_t);
        if (bytes > kKeptBytes)
            *this = WeldedMesh();
    }
};

// The two overloads let the appendWelded template pick the indexer that fits its vertex type.
void weldVertices(std::vector<PositionVertex>& vertices, std::vector<uint32_t>& indices)
{
    indexVertices(vertices, indices);
}

void weldVertices(std::vector<ExtrudedVertex>& vertices, std::vector<uint32_t>& indices)
{
    indexExtrudedVertices(vertices, indices);
}

// Welds one feature's triangle vertices and appends them, indices offset, to the mesh.
template <class Vertex>
void appendWelded(std::vector<Vertex>& vertices, uint8_t state, uint32_t id, WeldedMesh<Vertex>& mesh)
{
    std::vector<uint32_t> indices;
    weldVertices(vertices, indices);
    // Taken before the vertices are inserted: with 100 vertices already in the mesh, a feature's
    // index 2 becomes 102.
    const uint32_t base = static_cast<uint32_t>(mesh.vertices.size());
    for (uint32_t index : indices)
        mesh.indices.push_back(index + base);
    mesh.vertices.insert(mesh.vertices.end(), vertices.begin(), vertices.end());
    // The vertex count is read after welding, so states and ids get exactly one value for each
    // vertex kept and stay in step with the vertex list.
    mesh.states.insert(mesh.states.end(), vertices.size(), state);
    mesh.ids.insert(mesh.ids.end(), vertices.size(), id);
}

// Contour and vertex flags of a ring or line.
ContourVertex keptVertex(const Foundation::Vector3<double>& p, uint8_t nodeFlag)
{
    ContourVertex v;
    v.x = static_cast<float>(p.x);
    v.y = static_cast<float>(p.y);
    v.z = static_cast<float>(p.z);
    // Bit 1 is set on each vertex kept here. A node flag with its lowest bit set adds 4, giving 5,
    // which drawnEdge reads as no edge after this vertex.
    v.flags = static_cast<uint8_t>(1u | ((nodeFlag & 1u) ? 4u : 0u));
    return v;
}

} // namespace

// The result must not share storage with a or b, since out[0] is written before a[0] and b[0] are
// read for the other components.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// A zero vector is left as it is, which avoids a division by zero; the caller then goes on with
// zeros.
void normalize(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0)
        for (int c = 0; c < 3; ++c)
            v[c] /= length;
}

// Packs the feature's flags into the small state stored with vertices and icons: 1 selected, 2
// highlighted, 4 hidden. A feature both selected and highlighted gives 3.
uint8_t featureState(const Feature& feature)
{
    uint8_t state = 0;
    if (feature.flags & kFeatureSelected)
        state |= 1;
    if (feature.flags & kFeatureHighlighted)
        state |= 2;
    if (feature.flags & kFeatureHidden)
        state |= 4;
    return state;
}

// Sorts a feature's geometry into three lists by its type and line or polygon flags, calling
// itself for children. Coordinates stay in the data's projection, without style heights. The
// output lists are emptied on entry, even when nothing follows, so a caller that gathers several
// features must pass other lists and append from them.
void FeatureData::buildContours(const Feature& feature, const StyleBatch& batch, std::vector<Contour>& points,
                                std::vector<Contour>& lines, std::vector<Contour>& polygons, int depth)
{
    points.clear();
    lines.clear();
    polygons.clear();
    // Ends the recursion when child lists lead back to a parent, which would otherwise go on until
    // the stack runs out.
    if (depth > kMaxHierarchyDepth)
        return;
    const Style& style = batch.style ? *batch.style : defaultStyleRecord();
    // kStyleForcePolygons wins over both the feature's own line flag and kStyleForceLines.
    const bool isLine = ((feature.flags & kFeatureLine) || (style.flags & kStyleForceLines)) &&
                        !(style.flags & kStyleForcePolygons);
    const uint8_t ringFlags = (feature.flags & kFeatureReversedRings) ? 8 : 0;
    // The start is tested for being negative before it is cast, and the sum is made in size_t, so
    // neither a negative start nor a large count can slip past the bound.
    const bool hasPoints = feature.pointCount > 0 && feature.firstPoint >= 0 &&
                           static_cast<size_t>(feature.firstPoint) + static_cast<size_t>(feature.pointCount) <=
                               mPoints.size();
    // A position outside the child list ends the walk, as later ones would lie outside too. A bad
    // feature number inside the list skips just that child.
    auto forChildren = [&](const std::function<void(const Feature&)>& visit) {
        for (uint16_t i = 0; i < feature.childCount; ++i) {
            const size_t entry = static_cast<size_t>(feature.childlistIndex) + i;
            if (feature.childlistIndex < 0 || entry >= mChildLists.size())
                break;
            const int32_t child = mChildLists[entry];
            if (child >= 0 && static_cast<size_t>(child) < mFeatures.size())
                visit(mFeatures[static_cast<size_t>(child)]);
        }
    };

    switch (feature.type) {
    case kTypePoints: {
        if (!hasPoints)
            return;
        const size_t first = static_cast<size_t>(feature.firstPoint);
        // For kFeatureFromBlob every second point is taken: six points give three contours, from
        // offsets 0, 2 and 4.
        const size_t step = (feature.flags & kFeatureFromBlob) ? 2 : 1;
        for (size_t i = first; i < first + static_cast<size_t>(feature.pointCount); i += step) {
            Contour contour;
            ContourVertex v;
            v.x = mPoints[i].x;
            v.y = mPoints[i].y;
            v.z = mPoints[i].z;
            // Flag 4 stays clear: appendPolylines passes over a contour without a drawn edge, and
            // a lone point would vanish.
            v.flags = 1;
            contour.vertices.push_back(v);
            points.push_back(std::move(contour));
        }
        return;
    }
    case kTypeLine: {
        if (!hasPoints)
            return;
        const size_t first = static_cast<size_t>(feature.firstPoint);
        const size_t n = static_cast<size_t>(feature.pointCount);
        bool closed = (feature.flags & kFeatureClosed) != 0;
        Contour contour;
        // Each point is compared with its successor, the last with the first. Of neighbours closer
        // than 1e-6 on all three axes the later one stays; the point at index 0 is kept without a
        // test.
        for (size_t i = 0; i < n; ++i) {
            const size_t j = i + 1 < n ? i + 1 : 0;
            const Foundation::Vector3<double>& p = mPoints[first + i];
            const Foundation::Vector3<double>& q = mPoints[first + j];
            if (i >= 1 && std::fabs(p.x - q.x) < 1e-6 && std::fabs(p.y - q.y) < 1e-6 && std::fabs(p.z - q.z) < 1e-6) {
                // The last point repeats the first, which marks a closed line. The points A, B, C,
                // A keep three vertices, and the edge from C back to A is then drawn.
                if (j == 0)
                    closed = true;
                continue;
            }
            const uint8_t node = first + i < mNodeFlags.size() ? mNodeFlags[first + i] : 0;
            contour.vertices.push_back(keptVertex(p, node));
        }
        const size_t kept = contour.vertices.size();
        if (kept == 0)
            return;
        // An open line hides the edge from its last vertex back to its first. A single vertex
        // keeps its edge flag clear, so that it is still drawn as a point.
        if (isLine && !closed) {
            if (kept > 1)
                contour.vertices.back().flags |= 4;
        } else if (kept == 2) {
            // With two vertices the closing edge would run back over the first one, so it is
            // hidden.
            contour.vertices.back().flags |= 4;
        }
        contour.flags = isLine ? 0 : ringFlags;
        (isLine ? lines : polygons).push_back(std::move(contour));
        return;
    }
    case kTypeArc:
        Foundation::logWarning("Feature type 'arc' not yet implemented. Feature discarded.");
        return;
    case kTypePolygon: {
        if (feature.childCount == 0)
            return;
        // Every ring is a contour of its own: joined into one, the seams between rings would
        // be edges of the polygon (wrong fills, outlines and walls along them).
        std::vector<Contour>& target = isLine ? lines : polygons;
        // These lists serve one child after another; each nested call empties them before filling
        // them.
        std::vector<Contour> childPoints, childLines, childPolygons;
        forChildren([&](const Feature& child) {
            buildContours(child, batch, childPoints, childLines, childPolygons, depth + 1);
            std::vector<Contour>* source = &childPolygons;
            // A child is judged by its own line flag, so a parent drawn as lines can find the
            // child's ring in either list.
            if (source->empty() && isLine)
                source = &childLines;
            if (source->empty())
                return;
            // One contour is taken from each child, the last one, and it gets the parent's ring
            // flag in place of the child's.
            Contour ring = std::move(source->back());
            ring.flags = isLine ? 0 : ringFlags;
            target.push_back(std::move(ring));
        });
        return;
    }
    case kTypeCollection:
    case kTypeCollection2: {
        // The children need lists of their own: the nested call empties its outputs, and would
        // wipe what earlier children added to this feature's.
        std::vector<Contour> childPoints, childLines, childPolygons;
        forChildren([&](const Feature& child) {
            buildContours(child, batch, childPoints, childLines, childPolygons, depth + 1);
            auto append = [](std::vector<Contour>& from, std::vector<Contour>& to) {
                for (Contour& contour : from)
                    to.push_back(std::move(contour));
            };
            append(childPoints, points);
            append(childLines, lines);
            append(childPolygons, polygons);
        });
        return;
    }
    default:
        return;
    }
}

// Has to run before convertToWorld, while z is still a height; afterwards z is a world coordinate.
// Snapping to the sea replaces z by the offset, and the other cases add the offset to it.
void FeatureData::applyHeights(const Style& style, std::vector<Contour>& contours) const
{
    const double h = style.heightOffset;
    // Sea wins over ground when a style sets both flags. The data's own z is dropped, so all
    // vertices end at the same height.
    if (style.flags & kStyleSnapToSea) {
        for (Contour& contour : contours)
            for (ContourVertex& v : contour.vertices)
                v.z = h;
        return;
    }
    MapGeometry::IMapGeometryService* service = mOwner ? mOwner->geometryService() : nullptr;
    if ((style.flags & kStyleSnapToGround) && service) {
        // The service is given the first x and the size of a vertex as its step, so this depends
        // on how ContourVertex lays out its coordinates. An empty contour has no first vertex and
        // is passed over. The style's offset is added afterwards, on top of the sampled ground.
        for (Contour& contour : contours)
            if (!contour.vertices.empty())
                service->sampleHeights(mDataProjection, &contour.vertices[0].x,
                                       static_cast<int32_t>(contour.vertices.size()), sizeof(ContourVertex));
    }
    for (Contour& contour : contours)
        for (ContourVertex& v : contour.vertices)
            v.z += h;
}

Orvex::IProjection* FeatureData::dataProjection() const
{
    // Data without a projection of its own is in longitude and latitude; looked up once.
    if (mDataProjection)
        return mDataProjection;
    if (!m_lonLatProjection)
        m_lonLatProjection = Convertion::Projection::find("EPSG:4326", 1);
    return m_lonLatProjection;
}

// Converts in place, so calling it twice on the same contours would convert them twice. Without a
// composite the coordinates stay as they are and up is (0, 0, 1). The up vector is asked for at
// the converted point, so it comes after the conversion.
void FeatureData::convertToWorld(std::vector<Contour>& contours, bool setUp) const
{
    Compositing::Composite* composite = mOwner ? mOwner->getComposite() : nullptr;
    Orvex::IProjection* projection = dataProjection();
    for (Contour& contour : contours) {
        for (ContourVertex& v : contour.vertices) {
            double p[3] = {v.x, v.y, v.z};
            if (composite)
                composite->convertFromProjection(projection, p, true, 1);
            v.x = p[0];
            v.y = p[1];
            v.z = p[2];
            if (setUp) {
                double up[3] = {0.0, 0.0, 1.0};
                if (composite)
                    composite->getUpVector(p, up);
                for (int c = 0; c < 3; ++c)
                    v.up[c] = static_cast<float>(up[c]);
            }
        }
    }
}

// Comes after convertToWorld and before the vertices are narrowed to float. Around 6,400,000
// neighbouring floats are 0.5 apart, while coordinates near the origin keep their fine detail.
void FeatureData::subtractOrigin(std::vector<Contour>& contours) const
{
    for (Contour& contour : contours) {
        for (ContourVertex& v : contour.vertices) {
            v.x -= mOrigin[0];
            v.y -= mOrigin[1];
            v.z -= mOrigin[2];
        }
    }
}

// Replaces the contours by triangles, each a contour of three vertices, so the height and
// conversion steps can work on them as on rings. A polygon that yields no triangles leaves the
// list empty.
void FeatureData::tessellate(std::vector<Contour>& contours, const double normal[3], int winding)
{
    // Making a GLU tessellator per feature cost more than some features' triangles: each thread
    // keeps one. Its output lists are emptied here; GLU starts each polygon afresh.
    thread_local Foundation::Tessellator<ContourVertex> tessellator;
    tessellator.vertices.clear();
    tessellator.primitiveStarts.clear();
    tessellator.windingMode = winding;
    tessellator.boundaryOnly = 0;
    // The tessellator keeps the vertices' addresses until the polygon ends: `contours` holds them.
    tessellator.beginPolygon(normal);
    for (Contour& contour : contours) {
        if (contour.vertices.empty())
            continue;
        tessellator.beginContour();
        for (ContourVertex& v : contour.vertices)
            tessellator.addVertex(v);
        tessellator.endContour();
    }
    tessellator.endPolygon();
    std::vector<Contour> triangles;
    triangles.reserve(tessellator.primitiveStarts.size());
    const std::vector<ContourVertex>& out = tessellator.vertices;
    for (uint32_t start : tessellator.primitiveStarts) {
        // A start needs three vertices behind it: with six vertices, start 3 takes vertices 3, 4
        // and 5, and a start of 4 ends the loop.
        if (start + 3 > out.size())
            break;
        Contour triangle;
        // The vertices are copied out because the next polygon on this thread empties the
        // tessellator's lists.
        triangle.vertices.assign(out.begin() + start, out.begin() + start + 3);
        triangles.push_back(std::move(triangle));
    }
    contours.swap(triangles);
}

// Fills rings along the plane of their first three vertices, so a steep polygon is not flattened
// from above. Heights must be applied before, since the normal is taken from them. If the first
// ring has fewer than three vertices, the other rings are dropped as well.
void FeatureData::tessellatePolygons(std::vector<Contour>& contours)
{
    if (contours.empty() || contours[0].vertices.size() < 3) {
        contours.clear();
        return;
    }
    const ContourVertex* v = contours[0].vertices.data();
    const float a[3] = {static_cast<float>(v[1].x - v[0].x), static_cast<float>(v[1].y - v[0].y),
                        static_cast<float>(v[1].z - v[0].z)};
    const float b[3] = {static_cast<float>(v[2].x - v[0].x), static_cast<float>(v[2].y - v[0].y),
                        static_cast<float>(v[2].z - v[0].z)};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Collinear first vertices give no normal: (0, 0, 0) lets the tessellator find one.
    double normal[3] = {0.0, 0.0, 0.0};
    if (length > 0.0f && std::isfinite(length))
        for (int c = 0; c < 3; ++c)
            normal[c] = n[c] / length;
    tessellate(contours, normal, kWindingNonZero);
}

// Uses a fixed upward normal, since roofs are filled in map coordinates before their heights are
// applied.
void FeatureData::tessellateRoofs(std::vector<Contour>& contours)
{
    const double normal[3] = {0.0, 0.0, 1.0};
    tessellate(contours, normal, kWindingNonZero);
}

// Cuts the polygon along the tile's grid, so that a large fill has inner vertices which can follow
// the ground or the globe. The rings are normalised first, then laid over the grid triangles. A
// place inside both counts 1 + 1 = 2 and is kept; one inside the grid alone counts 1 and is
// dropped.
void FeatureData::tessellateOverGrid(std::vector<Contour>& contours, int count)
{
    Foundation::Tessellator<ContourVertex> normaliser;
    const float up[3] = {0.0f, 0.0f, 1.0f};
    std::vector<Contour> rings;
    normalizeContours(normaliser, contours, up, rings);
    const Foundation::Vector3<int> tile{mTileKey.x, mTileKey.y, mTileKey.level};
    std::vector<Contour> all;
    buildTileGridTriangles(tile, count, all);
    for (Contour& ring : rings)
        all.push_back(std::move(ring));
    const double normal[3] = {0.0, 0.0, 1.0};
    tessellate(all, normal, kWindingAbsGeqTwo);
    contours.swap(all);
}

// Gives the number written beside each vertex to tell features apart, acquiring it from the
// feature's string id. Zero stands for a feature without a string id.
uint32_t FeatureData::selectionId(const Feature& feature)
{
    if (feature.stringIDBufferIndex <= 0)
        return 0;
    const std::string id = stringId(feature);
    return id.empty() ? 0 : acquireFeatureId(id);
}

void FeatureData::dropLinePieces(int32_t styleId)
{
    // Pieces of other batches move down to close the gap; the rebuilt batch's go, as do pieces
    // no record refers to any more.
    std::vector<LinePiece> kept;
    kept.reserve(mLinePieces.size());
    for (Feature& feature : mFeatures) {
        // The range is checked against the current list before use, so a record with an outdated
        // range is reset instead of being read past the end.
        const bool owned = feature.firstPiece >= 0 && feature.pieceCount > 0 &&
                           static_cast<size_t>(feature.firstPiece) + feature.pieceCount <= mLinePieces.size();
        if (!owned || feature.styleId == styleId) {
            feature.firstPiece = -1;
            feature.pieceCount = 0;
            continue;
        }
        // The old start is read before it is overwritten. If pieces 0 to 3 are dropped and this
        // feature held 4 and 5, its pieces move to 0 and 1.
        const auto first = mLinePieces.begin() + feature.firstPiece;
        feature.firstPiece = static_cast<int32_t>(kept.size());
        kept.insert(kept.end(), first, first + feature.pieceCount);
    }
    mLinePieces.swap(kept);
}

// Rebuilds all geometry of one style. The old device objects, runs and pieces go first, because
// the steps below append. Each feature's fill is then welded into one flat and one extruded mesh
// and its lines into runs by length; last, the meshes are split into parts and the drawables set
// up. The device buffers are left to uploadBatch.
void FeatureData::buildBatch(int32_t styleId, StyleBatch& batch)
{
    batch.releaseDeviceObjects();
    batch.clearForRebuild();
    dropLinePieces(styleId);
    const Style& style = batch.style ? *batch.style : defaultStyleRecord();
    const Foundation::Vector3<int> tile{mTileKey.x, mTileKey.y, mTileKey.level};
    const int subdivisions = static_cast<int>(style.subdivideCount);
    const bool subdivide = (style.flags & kStyleSubdivide) != 0;
    WeldedMesh<PositionVertex>& flat = WeldedMesh<PositionVertex>::scratch();
    WeldedMesh<ExtrudedVertex>& extruded = WeldedMesh<ExtrudedVertex>::scratch();
    std::vector<Contour> points, lines, polygons;

    for (Feature& feature : mFeatures) {
        // A hidden feature gets no geometry at all, so showing it again takes a new build, not
        // just a new state.
        if (feature.styleId != styleId || (feature.flags & kFeatureHidden))
            continue;
        buildContours(feature, batch, points, lines, polygons);
        std::vector<Contour> outlines;
        if (!polygons.empty()) {
            const uint8_t state = featureState(feature) & 3;
            const uint32_t id = selectionId(feature);
            // The rings are copied before tessellation replaces them by triangles; outlines and
            // walls are made from this copy.
            outlines = polygons;
            if (feature.extrusionHeight == 0.0f) {
                // Subdividing comes before the heights, so that the added vertices get a ground
                // height of their own.
                if (subdivide)
                    subdivideContours(outlines, tile, subdivisions);
                applyHeights(style, outlines);
                convertToWorld(outlines, true);
                // The order differs on purpose. The grid adds vertices, which need heights
                // afterwards; the plain fill adds no grid and takes its normal from the heights,
                // so they come first.
                if (subdivide) {
                    tessellateOverGrid(polygons, subdivisions);
                    applyHeights(style, polygons);
                } else {
                    applyHeights(style, polygons);
                    tessellatePolygons(polygons);
                }
                convertToWorld(polygons, false);
                subtractOrigin(polygons);
                std::vector<PositionVertex> vertices;
                appendTriangles(polygons, vertices);
                appendWelded(vertices, state, id, flat);
            } else {
                const int height = encodeExtrudeHeight(feature.extrusionHeight);
                applyHeights(style, outlines);
                convertToWorld(outlines, true);
                // The walls need coordinates relative to the origin, while outlines is shifted
                // further down for both kinds of fill. Without the copy the origin would be
                // subtracted from it twice.
                std::vector<Contour> walls = outlines;
                subtractOrigin(walls);
                // Walls and roof share this list and are welded together, so one feature's state
                // and number cover both.
                std::vector<ExtrudedVertex> vertices;
                appendExtrudedWalls(walls, height, vertices);
                tessellateRoofs(polygons);
                applyHeights(style, polygons);
                convertToWorld(polygons, true);
                subtractOrigin(polygons);
                appendExtrudedTriangles(polygons, height, vertices);
                appendWelded(vertices, state, id, extruded);
            }
        }
        if (subdivide)
            subdivideContours(lines, tile, subdivisions);
        applyHeights(style, lines);
        convertToWorld(lines, false);
        subtractOrigin(lines);
        // Both branches above leave the outlines in world coordinates; only here are they moved to
        // the origin, once.
        subtractOrigin(outlines);
        // An outline size of zero makes no runs at all, which is why configureBatch can go by the
        // runs alone for outlines.
        if (!outlines.empty() && style.polyOuterSize != 0.0f)
            appendPolylines(feature, outlines, batch, StyleBatch::kOutlines);
        if (!lines.empty())
            appendPolylines(feature, lines, batch, StyleBatch::kLines);
        applyHeights(style, points);
        convertToWorld(points, false);
        subtractOrigin(points);
        if (!points.empty())
            appendPolylines(feature, points, batch, StyleBatch::kPoints);
        buildIconInstance(feature, batch, points);
    }
    // A 16-bit index reaches 65536 vertices, so the meshes, gathered with 32-bit indices, are
    // split. States and ids go along, since each part needs them for its own vertices.
    splitTriangleList(flat.indices, flat.vertices, flat.states, flat.ids, batch.flatParts, &batch.spares.flatParts);
    splitTriangleList(extruded.indices, extruded.vertices, extruded.states, extruded.ids, batch.extrudedParts,
                      &batch.spares.extrudedParts);
    flat.releaseIfLarge();
    extruded.releaseIfLarge();
    // Run lengths of the former build that this one did not use.
    for (int kind = 0; kind < StyleBatch::kGeometryKinds; ++kind)
        for (auto* runs : {batch.openRuns[kind].get(), batch.closedRuns[kind].get()})
            if (runs)
                for (auto at = runs->begin(); at != runs->end();)
                    at = at->second.controlPoints.empty() ? runs->erase(at) : std::next(at);
    // Follows the features, because it picks the drawables by the runs that exist.
    configureBatch(styleId, batch);
    batch.dropSpares();
    // Clears bit 1, which asks for a build, and sets bit 4, which asks for an upload and which
    // uploadBatch clears when it is done.
    batch.changeFlags = static_cast<uint8_t>((batch.changeFlags & ~1u) | 4u);
}

// Cuts each contour into runs of drawn edges and files each run under its vertex count. The
// vertices of a group lie line after line, so in group 5 the third line starts at vertex 10;
// refreshStates relies on this. Each run is also recorded as a piece of the feature.
void FeatureData::appendPolylines(Feature& feature, const std::vector<Contour>& contours, StyleBatch& batch, int kind)
{
    for (auto runs : {std::make_pair(&batch.openRuns[kind], &batch.spares.openRuns[kind]),
                      std::make_pair(&batch.closedRuns[kind], &batch.spares.closedRuns[kind])}) {
        if (*runs.first)
            continue;
        // A set left over from the former build is taken first, so that its memory is used again.
        if (*runs.second)
            *runs.first = std::move(*runs.second);
        else
            runs.first->reset(new StyleBatch::PolylineSets());
    }
    // A run holds at most N - 1 vertices, so a ring closed across runs still fits a draw.
    const size_t most = static_cast<size_t>(std::max<int32_t>(2, Render::maxNumControlPoints.load())) - 1;
    const uint32_t id = selectionId(feature);
    // Stored as a float because it travels in the fourth component of the control points.
    const float state = static_cast<float>(featureState(feature));
    // The outline, line and point runs of one feature follow each other: one range of pieces.
    const bool extend = feature.firstPiece >= 0 &&
                        static_cast<size_t>(feature.firstPiece) + feature.pieceCount == mLinePieces.size();
    // If the feature's range 10 to 11 ends a list of 12 pieces, the new pieces continue it and
    // firstPiece stays 10. Otherwise a new range begins at the end of the list.
    const int32_t firstPiece = extend ? feature.firstPiece : static_cast<int32_t>(mLinePieces.size());
    int32_t pieces = extend ? feature.pieceCount : 0;

    for (const Contour& contour : contours) {
        const std::vector<ContourVertex>& v = contour.vertices;
        const size_t n = v.size();
        if (n == 0 || std::none_of(v.begin(), v.end(), drawnEdge))
            continue;
        // Starts at a drawn edge that follows a hidden one, so a run across the end of the array
        // is not cut in two. A ring with all edges drawn has no such place and starts at 0.
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            if (drawnEdge(v[i]) && !drawnEdge(v[(i + n - 1) % n])) {
                start = i;
                break;
            }
        }
        // With vertices 0 to 4 and hidden edges after 1 and 4, vertex 1 joins the first run,
        // vertex 2 begins another, and the result is {0, 1} and {2, 3, 4}. A vertex between two
        // hidden edges belongs to no run.
        std::vector<std::vector<size_t>> runs;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (start + k) % n;
            const bool leadingDrawn = k > 0 && drawnEdge(v[(i + n - 1) % n]);
            if (k == 0) {
                runs.push_back({i});
            } else if (leadingDrawn) {
                runs.back().push_back(i);
            } else if (drawnEdge(v[i])) {
                runs.push_back({i});
                continue;
            } else {
                continue;
            }
            // A full run is cut at this vertex, which also begins the next one, so the line shows
            // no gap. With a limit of 4, an open line of seven vertices gives 0 to 3 and 3 to 6.
            if (k > 0 && runs.back().size() >= most && drawnEdge(v[i]))
                runs.push_back({i});
        }
        bool closed = false;
        // A ring left in one run goes to the closed set. If it was cut, the first vertex is added
        // to the last run: six vertices with a limit of 4 give {0, 1, 2, 3} and {3, 4, 5, 0}, both
        // open.
        if (n > 2 && drawnEdge(v[n - 1])) {
            if (runs.size() == 1 && runs[0].size() == n)
                closed = true;
            else if (drawnEdge(v[(start + n - 1) % n]))
                runs.back().push_back(start);
        }
        for (const std::vector<size_t>& run : runs) {
            StyleBatch::PolylineSets& sets = closed ? *batch.closedRuns[kind] : *batch.openRuns[kind];
            Render::RenderablePolylines::LineGroup& group = sets[static_cast<int32_t>(run.size())];
            LinePiece piece;
            // Read before the run's vertices are added, so it points at the first of them within
            // the group.
            piece.firstVertex = static_cast<int32_t>(group.controlPoints.size());
            piece.count = static_cast<uint16_t>(run.size());
            piece.closed = closed ? 1 : 0;
            piece.kind = static_cast<uint8_t>(kind);
            // The length along the line starts at zero for each run: segments of 3 and 4 give 0, 3
            // and 7.
            float length = 0.0f;
            for (size_t r = 0; r < run.size(); ++r) {
                const ContourVertex& p = v[run[r]];
                if (r > 0) {
                    const ContourVertex& q = v[run[r - 1]];
                    length += static_cast<float>(
                        std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z)));
                }
                group.controlPoints.push_back(
                    {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), state});
                group.lengths.push_back(length);
                group.featureIds.push_back(static_cast<int32_t>(id));
            }
            mLinePieces.push_back(piece);
            ++pieces;
        }
    }
    feature.firstPiece = firstPiece;
    feature.pieceCount = static_cast<uint16_t>(pieces);
}

// Sets up the drawable of one polyline kind from the style and the layer. The outer and inner
// kinds of lines, and likewise of points, draw the same runs and differ in colour, size and the
// selection and highlight settings.
void FeatureData::configurePolylines(StyleBatch& batch, int kind)
{
    const Style& style = batch.style ? *batch.style : defaultStyleRecord();
    struct Entry {
        const Color* colour;
        float size;
        uint32_t zoomFlag;
        float minZoom, maxZoom;
        int geometry;
        bool outer;
    };
    // Indexed by kind, so the rows must stay in the order of the kinds in StyleBatch.
    const Entry entries[StyleBatch::kPolylineKinds] = {
        {&style.pointOuterColor, style.pointOuterSize, kStyleZoomScalePoint, style.pointMinZoomScale,
         style.pointMaxZoomScale, StyleBatch::kPoints, true},
        {&style.pointInnerColor, style.pointInnerSize, kStyleZoomScalePoint, style.pointMinZoomScale,
         style.pointMaxZoomScale, StyleBatch::kPoints, false},
        {&style.lineOuterColor, style.lineOuterSize, kStyleZoomScaleLine, style.lineMinZoomScale,
         style.lineMaxZoomScale, StyleBatch::kLines, true},
        {&style.lineInnerColor, style.lineInnerSize, kStyleZoomScaleLine, style.lineMinZoomScale,
         style.lineMaxZoomScale, StyleBatch::kLines, false},
        {&style.polyOuterColor, style.polyOuterSize, kStyleZoomScalePoly, style.polyMinZoomScale,
         style.polyMaxZoomScale, StyleBatch::kOutlines, true},
    };
    const Entry& e = entries[kind];
    std::unique_ptr<Render::RenderablePolylines>& slot = batch.polylines[kind];
    const bool created = !slot;
    if (created)
        slot.reset(new Render::RenderablePolylines());
    Render::RenderablePolylines& r = *slot;
    r.flags |= Render::Renderable::kDrawable;
    setColour(r.colour, *e.colour);
    const bool fullWidth = mOwner && mOwner->useLineWidthForDiameter;
    // The size is a full width, and by default half of it is used: 6 gives 3. A layer with
    // useLineWidthForDiameter passes the size on unchanged.
    r.scale = fullWidth ? e.size : e.size / 2.0f;
    const bool zoom = (style.flags & e.zoomFlag) != 0;
    // Without the zoom flag both limits are 1.
    r.minScale = zoom ? e.minZoom : 1.0f;
    r.maxScale = zoom ? e.maxZoom : 1.0f;
    r.billboarded = (style.flags & kStyleBillboard) ? 1 : 0;
    r.castShadows = (style.flags & kStyleEnableShadow) ? 1 : 0;
    Compositing::Composite* composite = mOwner ? mOwner->getComposite() : nullptr;
    r.onGlobe = composite && composite->isGeocentric() ? 1 : 0;
    // The layer's shared buffers are handed over once, when the drawable is made; a later restyle
    // leaves them alone.
    if (created && mOwner) {
        r.openLineBuffers = mOwner->openRunBuffers();
        r.closedLineBuffers = mOwner->closedRunBuffers();
    }
    // The pattern comes from the line settings for all kinds, so outlines and points take the
    // line's zoom limits here too.
    r.patternKind = style.lineMaskKind;
    r.patternOffset = style.lineMaskOffset;
    r.patternSize = style.lineMaskSize;
    r.minPatternRepeat = style.lineMaskZoomScale ? style.lineMinZoomScale : 1.0f;
    r.maxPatternRepeat = style.lineMaskZoomScale ? style.lineMaxZoomScale : 1.0f;
    if (mOwner) {
        const FeatureLayer& layer = *mOwner;
        std::copy(e.outer ? layer.selectionOuterColor : layer.selectionInnerColor,
                  (e.outer ? layer.selectionOuterColor : layer.selectionInnerColor) + 4, r.selectColour);
        std::copy(e.outer ? layer.highlightOuterColor : layer.highlightInnerColor,
                  (e.outer ? layer.highlightOuterColor : layer.highlightInnerColor) + 4, r.highlightColour);
        r.selectBlendFactor = e.outer ? layer.selectionOuterFactor : layer.selectionInnerFactor;
        r.highlightBlendFactor = e.outer ? layer.highlightOuterFactor : layer.highlightInnerFactor;
        r.selectScaleFactor = layer.selectionScaleFactor;
        r.highlightScaleFactor = layer.highlightScaleFactor;
    }
    // The renderable draws the batch's runs themselves: a selection change writes their states once.
    r.openLines = batch.openRuns[e.geometry] ? batch.openRuns[e.geometry] : std::make_shared<StyleBatch::PolylineSets>();
    // An empty set stands in for a missing one, so the drawable has a set to walk through in
    // either case.
    r.closedLines =
        batch.closedRuns[e.geometry] ? batch.closedRuns[e.geometry] : std::make_shared<StyleBatch::PolylineSets>();
    for (int c = 0; c < 3; ++c)
        r.origin[c] = static_cast<float>(mOrigin[c]);
}

// Copies style and layer settings into the drawables without touching the geometry, which is why
// restyleStyle can call it alone. Drawables that exist are filled again rather than replaced, so
// they keep their device buffers.
void FeatureData::configureBatch(int32_t styleId, StyleBatch& batch)
{
    const Style& style = batch.style ? *batch.style : defaultStyleRecord();
    if (batch.style && mOwner) {
        // The style's icon is read under the layer's feature mutex. The icon group keeps a bare
        // pointer, so the style has to hold on to the icon while the group uses it.
        Threading::ScopedLock lock(mOwner->featureMutex);
        if (batch.style->icon)
            batch.iconGroup.icon = batch.style->icon.get();
    }
    collectIcons(styleId, batch);
    auto has = [&batch](int geometry) { return batch.openRuns[geometry] || batch.closedRuns[geometry]; };
    if (has(StyleBatch::kOutlines))
        configurePolylines(batch, StyleBatch::kPolygonOutline);
    if (has(StyleBatch::kLines)) {
        if (style.lineOuterSize != 0.0f)
            configurePolylines(batch, StyleBatch::kLineOuter);
        if (style.lineInnerSize != 0.0f)
            configurePolylines(batch, StyleBatch::kLineInner);
    }
    if (has(StyleBatch::kPoints)) {
        if (style.pointOuterSize != 0.0f)
            configurePolylines(batch, StyleBatch::kPointOuter);
        if (style.pointInnerSize != 0.0f)
            configurePolylines(batch, StyleBatch::kPointInner);
    }
    const FeatureLayer* layer = mOwner;
    // Serves both meshes, so fill and roofs get the same colours. Without a layer the selection
    // and highlight settings keep their former values.
    auto meshColours = [&](Render::RenderablePolygons& mesh) {
        mesh.flags |= Render::Renderable::kDrawable;
        for (int c = 0; c < 3; ++c)
            mesh.origin[c] = static_cast<float>(mOrigin[c]);
        mesh.castShadows = (style.flags & kStyleEnableShadow) ? 1 : 0;
        setColour(mesh.colour, style.polyInnerColor);
        if (layer) {
            std::copy(layer->selectionInnerColor, layer->selectionInnerColor + 4, mesh.selectColour);
            std::copy(layer->highlightInnerColor, layer->highlightInnerColor + 4, mesh.highlightColour);
            mesh.selectBlendFactor = layer->selectionInnerFactor;
            mesh.highlightBlendFactor = layer->highlightInnerFactor;
        }
    };
    if (!batch.extrudedMesh)
        batch.extrudedMesh.reset(new Render::RenderablePolygons());
    meshColours(*batch.extrudedMesh);
    // A scale of zero counts as not set and becomes 1. The flat mesh is given 0 further down, as
    // its vertices carry no extrusion.
    batch.extrudedMesh->extrudeScaleFactor = style.extrudeScale != 0.0f ? style.extrudeScale : 1.0f;
    if (!batch.flatMesh)
        batch.flatMesh.reset(new Render::RenderablePolygons());
    Render::RenderablePolygons& flat = *batch.flatMesh;
    meshColours(flat);
    flat.extrudeScaleFactor = 0.0f;
    // Cleared first, so a style that changes from a pattern to a plain fill loses the old texture.
    flat.patternTexture = 0;
    Render::TextureId texture = 0;
    // Zero and above picks a pattern by number, and -2 the style's own texture if there is one;
    // other values give a plain fill. An own texture without an id yet also counts as plain.
    if (style.polyPattern >= 0)
        texture = patternTexture(style.polyPattern);
    else if (style.polyPattern == -2 && style.polyTexture)
        texture = style.polyTexture->textureId();
    if (texture > 0) {
        // The pattern's frame: v towards north at the tile's south-west corner, u across it.
        Compositing::Composite* composite = layer ? layer->getComposite() : nullptr;
        const double cornerLatLon[3] = {mTileBounds[0], mTileBounds[1], 0.0};
        // The second point lies 0.1 further north; only the direction between the two is used, as
        // the difference is normalised.
        const double northLatLon[3] = {mTileBounds[0], mTileBounds[1] + 0.1, 0.0};
        double corner[3] = {cornerLatLon[0], cornerLatLon[1], 0.0};
        double north[3] = {northLatLon[0], northLatLon[1], 0.0};
        double up[3] = {0.0, 0.0, 1.0};
        if (composite) {
            composite->convertFromLatLon(cornerLatLon, corner);
            composite->convertFromLatLon(northLatLon, north);
            composite->getUpVector(corner, up);
        }
        double v[3] = {north[0] - corner[0], north[1] - corner[1], north[2] - corner[2]};
        normalize(v);
        double u[3];
        // With v = (0, 1, 0) and up = (0, 0, 1) this gives u = (1, 0, 0), so east and north form
        // the pattern's plane.
        cross(v, up, u);
        normalize(u);
        const double scale = style.polyTextureSize != 0.0f ? 1.0 / style.polyTextureSize : 1.0;
        Platform::Matrix4 m = Platform::Matrix4::identity();
        // The corner is taken relative to the origin because the mesh's vertices are.
        const double rel[3] = {corner[0] - mOrigin[0], corner[1] - mOrigin[1], corner[2] - mOrigin[2]};
        const double* axes[2] = {u, v};
        // Each row projects a vertex on one axis and subtracts the corner's share, so the pattern
        // starts at the corner. With a texture size of 50 the scale is 0.02, and a point 100 units
        // along u from the corner gets 2.
        for (int row = 0; row < 2; ++row) {
            double offset = 0.0;
            for (int c = 0; c < 3; ++c) {
                m.at(row, c) = axes[row][c] * scale;
                offset += axes[row][c] * rel[c];
            }
            m.at(row, 3) = -offset * scale;
        }
        flat.patternMatrix = m;
        flat.patternTexture = texture;
        flat.minPatternSize = style.polyTextureZoomScale ? style.polyTextureMinZoomScale : 1.0f;
        flat.maxPatternSize = style.polyTextureZoomScale ? style.polyTextureMaxZoomScale : 1.0f;
    }
    Render::BillboardParameters& settings = batch.renderSettings;
    settings.billboard = (style.flags & kStyleBillboard) ? 1 : 0;
    if (layer) {
        std::copy(layer->selectionOuterColor, layer->selectionOuterColor + 4, settings.selectColor);
        std::copy(layer->highlightOuterColor, layer->highlightOuterColor + 4, settings.highlightColor);
        settings.selectBlendFactor = layer->selectionOuterFactor;
        settings.highlightBlendFactor = layer->highlightOuterFactor;
    }
}

// Moves the built parts into device buffers and makes the line mask textures. Without a current
// device it returns with bit 4 still set, so a later call can do the work.
void FeatureData::uploadBatch(StyleBatch& batch)
{
    Render::IDevice* device = ::currentDevice();
    if (!device)
        return;
    // Objects belong to the device that made them, so they are released before the batch passes to
    // another one.
    if (batch.device && batch.device != device)
        batch.releaseDeviceObjects();
    batch.device = device;
    auto upload = [device](Render::RenderablePolygons* mesh, auto& parts, std::vector<std::vector<uint32_t>>& owners,
                           int32_t vertexBytes) {
        // No parts means nothing was built since the last upload, and the buffers in use stay. A
        // restyle can thus ask for an upload that renews the mask textures alone.
        if (!mesh || parts.empty())
            return;
        Render::RenderablePolygons::releaseBuffers(mesh->entries, *device);
        // The owners stay in memory after the parts are gone; writeStates needs them to find the
        // state of each vertex.
        owners.clear();
        for (auto& part : parts) {
            owners.push_back(part.owners);
            const int32_t count = static_cast<int32_t>(part.vertices.size());
            std::vector<uint8_t> ids(static_cast<size_t>(count) * 4);
            for (int32_t i = 0; i < count; ++i) {
                // The low 24 bits of the number go into three bytes, lowest first: 74565 becomes
                // 69, 35 and 1. The fourth byte is 255.
                const uint32_t id = part.owners[static_cast<size_t>(i)];
                ids[4 * i] = static_cast<uint8_t>(id & 0xFF);
                ids[4 * i + 1] = static_cast<uint8_t>((id >> 8) & 0xFF);
                ids[4 * i + 2] = static_cast<uint8_t>((id >> 16) & 0xFF);
                ids[4 * i + 3] = 255;
            }
            Render::RenderablePolygons::DrawEntry entry;
            entry.indexBuffer = device->createIndexBuffer(
                static_cast<int32_t>(part.indices.size() * sizeof(uint16_t)), part.indices.data(), false);
            entry.positionBuffer = device->createVertexBuffer(count * vertexBytes, part.vertices.data(), false);
            entry.flagsBuffer = device->createVertexBuffer(count, part.flags.data(), false);
            entry.identifierBuffer = device->createVertexBuffer(count * 4, ids.data(), false);
            entry.indexCount = static_cast<int32_t>(part.indices.size());
            mesh->entries.push_back(entry);
        }
        // Emptying the list marks the parts as uploaded, and shrinking it gives their memory back.
        parts.clear();
        parts.shrink_to_fit();
    };
    upload(batch.flatMesh.get(), batch.flatParts, batch.flatOwners, static_cast<int32_t>(sizeof(PositionVertex)));
    upload(batch.extrudedMesh.get(), batch.extrudedParts, batch.extrudedOwners,
           static_cast<int32_t>(sizeof(ExtrudedVertex)));
    const uint32_t mask = batch.style ? batch.style->lineMaskBits : 0;
    // Points are left out: only lines and outlines get a mask texture here.
    for (int kind : {StyleBatch::kLineOuter, StyleBatch::kLineInner, StyleBatch::kPolygonOutline}) {
        Render::RenderablePolylines* lines = batch.polylines[kind].get();
        if (!lines)
            continue;
        if (lines->patternTexture > 0)
            Render::IDevice::release(device, Render::IDevice::ObjectKind::Texture, lines->patternTexture);
        // One texel for each bit of the mask, lowest bit first. A mask of 5 fills texels 0 and 2
        // with 255 and the rest with 0.
        uint8_t texels[32 * 4];
        for (int j = 0; j < 32; ++j)
            std::fill(texels + 4 * j, texels + 4 * j + 4, static_cast<uint8_t>((mask >> j) & 1u ? 255 : 0));
        lines->patternTexture =
            device->createTexture(Render::kTexture2D, 32, 1, Render::PixelFormats::RGBA8, Render::TextureFlags::Repeat);
        device->uploadTexture(lines->patternTexture, 0, texels, 1);
    }
    batch.changeFlags = static_cast<uint8_t>(batch.changeFlags & ~4u);
}

// Maps the numbers found in the meshes to the current states. It looks numbers up without handing
// out new ones, unlike selectionId. If several features share a string id, the last one's state
// counts.
std::map<uint32_t, uint8_t> FeatureData::statesBySelectionNumber()
{
    std::map<uint32_t, uint8_t> states;
    const int32_t layerId = mOwner ? mOwner->getId() : 0;
    FeatureIDMapping& mapping = FeatureIDMapping::getInstance();
    for (const Feature& feature : mFeatures) {
        if (feature.stringIDBufferIndex <= 0)
            continue;
        uint32_t number = 0;
        // Only numbers already handed out can stand in a mesh.
        if (mapping.findId({layerId, stringId(feature)}, number) && number != 0)
            states[number] = featureState(feature);
    }
    return states;
}

// Brings changed selection, highlight and hidden flags into the geometry without a rebuild. The
// state lives in several copies, and each is written here: icon records, line control points,
// parts awaiting upload and, through writeStates, the device buffers.
void FeatureData::refreshStates()
{
    const std::map<uint32_t, uint8_t> states = statesBySelectionNumber();
    // A feature's vertices follow one another: the number looked up last answers most of them.
    uint32_t lastNumber = 0;
    bool lastFound = false;
    uint8_t lastState = 0;
    bool looked = false;
    auto stateOf = [&](uint32_t number, uint8_t& state) {
        // The looked flag sets the first call apart, as lastNumber starts at 0 and a mesh can hold
        // 0 for features without an id.
        if (!looked || number != lastNumber) {
            auto found = states.find(number);
            lastNumber = number;
            lastFound = found != states.end();
            lastState = lastFound ? found->second : 0;
            looked = true;
        }
        // For an unknown number the caller's state is left untouched.
        if (lastFound)
            state = lastState;
        return lastFound;
    };
    for (const Feature& feature : mFeatures)
        if (feature.iconRecord >= 0 && static_cast<size_t>(feature.iconRecord) < mIconInstances.size())
            mIconInstances[static_cast<size_t>(feature.iconRecord)].flags = featureState(feature);
    Render::IDevice* device = ::currentDevice();
    for (auto& entry : mBatches) {
        StyleBatch& batch = entry.second;
        for (int kind = 0; kind < StyleBatch::kGeometryKinds; ++kind) {
            for (auto* runs : {batch.openRuns[kind].get(), batch.closedRuns[kind].get()}) {
                if (!runs)
                    continue;
                for (auto& group : *runs) {
                    Render::RenderablePolylines::LineGroup& lines = group.second;
                    const size_t count = std::min(lines.controlPoints.size(), lines.featureIds.size());
                    // A group's lines hold as many vertices as its key, each line of one
                    // feature: one lookup a line, then its states written.
                    const size_t perLine = static_cast<size_t>(std::max<int32_t>(1, group.first));
                    // In the group with key 3, nine vertices take three lookups, at 0, 3 and 6.
                    // The line's end is held to count, so a short last line is not overrun.
                    for (size_t i = 0; i < count; i += perLine) {
                        uint8_t state = 0;
                        if (!stateOf(static_cast<uint32_t>(lines.featureIds[i]), state))
                            continue;
                        const float value = static_cast<float>(state);
                        Foundation::Vector4f* point = lines.controlPoints.data() + i;
                        Foundation::Vector4f* const end = lines.controlPoints.data() + std::min(i + perLine, count);
                        for (; point != end; ++point)
                            point->w = value;
                    }
                }
            }
        }
        // Parts not uploaded yet carry their flags up; uploaded ones are rewritten on the device.
        auto refreshParts = [&stateOf](auto& parts) {
            for (auto& part : parts)
                for (size_t i = 0; i < part.flags.size() && i < part.owners.size(); ++i)
                    stateOf(part.owners[i], part.flags[i]);
        };
        refreshParts(batch.flatParts);
        refreshParts(batch.extrudedParts);
        // Bit 8 asks for the flag buffers to be rewritten. It stays set when there is no current
        // device, so the request is not lost.
        if (!batch.flatOwners.empty() || !batch.extrudedOwners.empty())
            batch.changeFlags |= 8;
        // Collected again after the icon records received their new flags above.
        if (!batch.iconGroup.instances[0].empty())
            collectIcons(entry.first, batch);
    }
    if (device)
        writeStates(*device, states);
}

// Rewrites the flag buffers of batches marked with bit 8, leaving positions and indices alone.
void FeatureData::writeStates(Render::IDevice& device, const std::map<uint32_t, uint8_t>& states)
{
    std::vector<uint8_t> bytes;
    for (auto& entry : mBatches) {
        StyleBatch& batch = entry.second;
        // Buffers of another device wait for a frame on their own.
        if (!(batch.changeFlags & 8) || batch.device != &device)
            continue;
        const std::pair<Render::RenderablePolygons*, std::vector<std::vector<uint32_t>>*> meshes[] = {
            {batch.flatMesh.get(), &batch.flatOwners}, {batch.extrudedMesh.get(), &batch.extrudedOwners}};
        for (const auto& mesh : meshes) {
            if (!mesh.first)
                continue;
            const std::vector<std::vector<uint32_t>>& owners = *mesh.second;
            // Draw entries and owner lists match by index, because uploadBatch fills both in the
            // same loop; the shorter one bounds the walk.
            for (size_t e = 0; e < mesh.first->entries.size() && e < owners.size(); ++e) {
                const Render::RenderablePolygons::DrawEntry& drawEntry = mesh.first->entries[e];
                bytes.assign(owners[e].size(), 0);
                for (size_t i = 0; i < owners[e].size(); ++i) {
                    auto found = states.find(owners[e][i]);
                    // A vertex whose number has no state is written as 0, neither selected nor
                    // highlighted.
                    bytes[i] = found == states.end() ? 0 : found->second;
                }
                if (drawEntry.flagsBuffer > 0 && !bytes.empty())
                    device.updateBuffer(drawEntry.flagsBuffer, 0, static_cast<int32_t>(bytes.size()), bytes.data());
            }
        }
        batch.changeFlags = static_cast<uint8_t>(batch.changeFlags & ~8u);
    }
}

void FeatureData::releaseBatch(StyleBatch& batch)
{
    batch.releaseDeviceObjects();
}

// Puts the features of a style through processing again from stage 0, then builds the batches
// marked with bit 1. All batches are checked for the mark, not just the one of this style.
void FeatureData::rebuildStyle(int32_t styleId)
{
    auto found = mBatches.find(styleId);
    if (found != mBatches.end())
        found->second.changeFlags |= 1;
    bool any = false;
    for (Feature& feature : mFeatures) {
        if (feature.styleId != styleId)
            continue;
        any = true;
        feature.stage = 0;
        processFeature(feature);
    }
    if (!any)
        return;
    for (auto& entry : mBatches)
        if (entry.second.changeFlags & 1)
            buildBatch(entry.first, entry.second);
}

// Takes over colours, sizes and textures without a rebuild. Heights, subdivision and forced lines
// or polygons are worked into the vertices by buildBatch, so a change to those needs rebuildStyle.
void FeatureData::restyleStyle(int32_t styleId)
{
    auto found = mBatches.find(styleId);
    if (found == mBatches.end())
        return;
    configureBatch(styleId, found->second);
    // The line mask textures follow the style: upload them again.
    found->second.changeFlags |= 4;
}

} // namespace Features

namespace Features {

// Adds up the triangles of the feature's fill in world units, running the same steps in the same
// order as buildBatch. A feature without a batch or without polygons gives 0. Subdivision and
// ground heights change the triangles, and so the area.
double FeatureData::computeArea(const Feature& feature)
{
    auto found = mBatches.find(feature.styleId);
    if (found == mBatches.end())
        return 0.0;
    const StyleBatch& batch = found->second;
    const Style& style = batch.style ? *batch.style : defaultStyleRecord();
    std::vector<Contour> points, lines, polygons;
    buildContours(feature, batch, points, lines, polygons);
    if (polygons.empty())
        return 0.0;
    // The fill as it is drawn: an extruded record's roof lies on its base, its walls add nothing.
    if (feature.extrusionHeight != 0.0f) {
        tessellateRoofs(polygons);
        applyHeights(style, polygons);
    } else if (style.flags & kStyleSubdivide) {
        tessellateOverGrid(polygons, static_cast<int>(style.subdivideCount));
        applyHeights(style, polygons);
    } else {
        applyHeights(style, polygons);
        tessellatePolygons(polygons);
    }
    // Converted before measuring, so the area is not in the data's own units, such as degrees.
    convertToWorld(polygons, false);
    subtractOrigin(polygons);
    std::vector<PositionVertex> vertices;
    appendTriangles(polygons, vertices);
    double sum = 0.0;
    for (size_t i = 0; i + 2 < vertices.size(); i += 3) {
        const PositionVertex& a = vertices[i];
        const PositionVertex& b = vertices[i + 1];
        const PositionVertex& c = vertices[i + 2];
        const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
        const float v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        // The cross product of two sides is twice the triangle's area in length: legs of 3 and 4
        // at a right angle give 12, and half of it is 6.
        const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // Triangles without area are passed over, and a NaN fails the test too and cannot spoil
        // the sum.
        if (squared > 0.0f)
            sum += 0.5f * std::sqrt(squared);
    }
    return sum;
}

} // namespace Features
