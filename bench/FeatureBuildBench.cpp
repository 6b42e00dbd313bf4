// Feature geometry: building one batch of 10,000 polygons with a hole each (contours, GLU
// tessellation, welding, 16-bit parts, outlines) against plain code doing the same over raw GLU
// (rings rounded to single precision, the same normal and winding rule, each feature's corners
// welded by hash, the mesh cut into parts of at most 65,534 vertices, the rings' outline points
// with their running lengths, copied once more as the outline's renderable holds them), both
// outputs checked equal first;
// collecting the render items of 400 feature data of 20 style batches each against a loop
// adding the same renderables to a render list. Prints the ratios.
#include "Convertion/Projection.h"
#include "Features/FeatureData.h"
#include "Features/FeatureLayer.h"
#include "Ratio.h"
#include "Render/RenderList.h"

#include <GL/glu.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Also the work count for the build timing. Each polygon adds three records, eight points and
// eight flags.
constexpr int kPolygons = 10000;
// 400 tiles of 20 styles make 8,000 batches. With one mesh and three polyline sets each, a round
// lists 32,000 items.
constexpr int kTiles = 400;
constexpr int kStyles = 20;

// Polygon i: an outer square and a hole, as records of the data: polygon, outer, hole.
void addPolygons(Features::FeatureData& data)
{
    for (int i = 0; i < kPolygons; ++i) {
        // A hundred polygons a row at a spacing of 10, so the 8-wide squares never touch: polygon
        // 205 starts at (50, 20).
        const double x = (i % 100) * 10.0;
        const double y = (i / 100) * 10.0;
        // The index the polygon is about to get. Its rings are pushed right after it, so they land
        // at first + 1 and first + 2, and the child list can name them before they exist.
        const int first = static_cast<int>(data.mFeatures.size());
        Features::Feature polygon;
        polygon.type = Features::kTypePolygon;
        polygon.flags = Features::kFeatureDrawn;
        polygon.styleId = 0;
        polygon.stage = 3;
        polygon.childCount = 2;
        polygon.childlistIndex = static_cast<int32_t>(data.mChildLists.size());
        data.mChildLists.push_back(first + 1);
        data.mChildLists.push_back(first + 2);
        data.mFeatures.push_back(polygon);
        // The outer ring runs counterclockwise and the hole clockwise. Under the nonzero winding
        // rule the hole's inside sums to 1 - 1 = 0 and stays empty; with both rings the same way
        // round it would be filled.
        const double rings[2][4][2] = {{{x, y}, {x + 8, y}, {x + 8, y + 8}, {x, y + 8}},
                                       {{x + 2, y + 2}, {x + 2, y + 6}, {x + 6, y + 6}, {x + 6, y + 2}}};
        for (const auto& ring : rings) {
            Features::Feature child;
            child.type = Features::kTypeLine;
            child.pointCount = 4;
            // Taken before the ring's points are pushed, so the ring owns the four points from
            // here on.
            child.firstPoint = static_cast<int32_t>(data.mPoints.size());
            for (const auto& p : ring) {
                data.mPoints.push_back({p[0], p[1], 0.0});
                data.mNodeFlags.push_back(0);
            }
            data.mFeatures.push_back(child);
        }
    }
}

// The baseline's output: the flat mesh in 16-bit parts and the outline points.
struct PlainBatch {
    using Point = std::array<float, 3>;
    // The lists of vertices, flags and owners run in parallel. The indices count from the start of
    // the part, which is what lets them be 16 bits wide.
    struct Part {
        std::vector<uint16_t> indices;
        std::vector<Point> vertices;
        std::vector<uint8_t> flags;
        std::vector<uint32_t> owners;
    };
    // One closed ring: where it starts in outlinePoints and how many points it has. The closing
    // edge is implied, not stored as a repeated point.
    struct Run {
        int32_t firstVertex;
        uint16_t count;
    };
    // Works on the bits of the floats, while the map compares their values. Equal values must
    // therefore have equal bits, which rounded() sees to for the two zeros.
    struct PointHash {
        size_t operator()(const Point& p) const
        {
            uint32_t bits[3];
            std::memcpy(bits, p.data(), sizeof bits);
            return (bits[0] * 1000003u ^ bits[1]) * 1000003u ^ bits[2];
        }
    };
    struct OwnedHash {
        size_t operator()(const std::pair<Point, uint32_t>& key) const { return PointHash()(key.first) ^ key.second; }
    };

    std::vector<Part> parts;
    // The outline points, lengths and ids grow together, one entry each for every ring corner.
    std::vector<std::array<float, 4>> outlinePoints;
    std::vector<float> outlineLengths;
    std::vector<int32_t> outlineIds;
    std::vector<Run> runs;
    // What the outline's renderable holds: its own copy of the points.
    std::vector<std::array<float, 4>> renderedOutline;

    // Working lists, kept between rounds as plain code keeps them.
    std::vector<std::vector<std::array<double, 3>>> rings;
    // The raw triangle corners of the polygon at hand, three a triangle, filled by the vertex
    // callback and emptied for the next polygon.
    std::vector<Point> corners;
    std::vector<Point> meshVertices;
    std::vector<uint32_t> meshIndices;
    std::unordered_map<Point, uint32_t, PointHash> weld;
    std::unordered_map<std::pair<Point, uint32_t>, uint16_t, OwnedHash> split;
    std::array<double, 3> cache[2];
    int cached = 0;

    // Adding 0.0f turns -0.0f into +0.0f in the default rounding mode and changes no other value.
    // Without it the two would compare equal but hash differently.
    static Point rounded(const std::array<double, 3>& p)
    {
        // 0.0 and -0.0 weld together.
        return {static_cast<float>(p[0]) + 0.0f, static_cast<float>(p[1]) + 0.0f, static_cast<float>(p[2]) + 0.0f};
    }

    // Clears the outputs but keeps their memory, so repeated rounds mostly reuse it. The
    // tessellator must come from plainTessellator(), whose callbacks expect a PlainBatch as the
    // polygon data.
    void build(const Features::FeatureData& data, GLUtesselator* tess)
    {
        parts.clear();
        outlinePoints.clear();
        outlineLengths.clear();
        outlineIds.clear();
        runs.clear();
        meshVertices.clear();
        meshIndices.clear();
        for (const Features::Feature& f : data.mFeatures) {
            // The ring records are lines in the same list. They are passed over here and reached
            // through their polygon's child list.
            if (f.type != Features::kTypePolygon)
                continue;
            rings.resize(f.childCount);
            for (int c = 0; c < f.childCount; ++c) {
                const Features::Feature& ring = data.mFeatures[static_cast<size_t>(data.mChildLists[f.childlistIndex + c])];
                std::vector<std::array<double, 3>>& out = rings[static_cast<size_t>(c)];
                out.clear();
                for (int i = 0; i < ring.pointCount; ++i) {
                    const auto& p = data.mPoints[static_cast<size_t>(ring.firstPoint + i)];
                    // The neighbour after i, wrapping to the start: in a ring of four, the last
                    // point is compared with point 0.
                    const auto& q = data.mPoints[static_cast<size_t>(ring.firstPoint + (i + 1) % ring.pointCount)];
                    // Drops a point that coincides with its successor. A ring that repeats its
                    // first point at the end loses that repeat, since its successor is point 0;
                    // the first point itself is exempt and stays.
                    if (i >= 1 && std::fabs(p.x - q.x) < 1e-6 && std::fabs(p.y - q.y) < 1e-6 && std::fabs(p.z - q.z) < 1e-6)
                        continue;
                    // Through float and back, so the tessellator and the running lengths work from
                    // the same single-precision coordinates that the mesh will hold.
                    out.push_back({static_cast<double>(static_cast<float>(p.x)), static_cast<double>(static_cast<float>(p.y)),
                                   static_cast<double>(static_cast<float>(p.z))});
                }
            }
            // The normal from the first ring's first three corners, in single precision.
            const auto& v = rings[0];
            // The edges from corner 0 to corners 1 and 2. For the squares here a = (8, 0, 0) and b
            // = (8, 8, 0), whose cross product is (0, 0, 64), so the normal is (0, 0, 1). This
            // needs a first ring whose first three corners do not lie on one line.
            const float a[3] = {float(v[1][0] - v[0][0]), float(v[1][1] - v[0][1]), float(v[1][2] - v[0][2])};
            const float b[3] = {float(v[2][0] - v[0][0]), float(v[2][1] - v[0][1]), float(v[2][2] - v[0][2])};
            const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Given to GLU so that it need not work out a normal of its own. The normal fixes
            // which way round counts as positive and how the triangles are wound.
            gluTessNormal(tess, n[0] / length, n[1] / length, n[2] / length);
            corners.clear();
            cached = 0;
            // The second argument is what GLU passes to the callbacks as their last parameter, and
            // so how they find this batch.
            gluTessBeginPolygon(tess, this);
            // GLU keeps the pointers to these points until the polygon ends, so the rings must not
            // be resized or moved before then.
            for (auto& ring : rings) {
                gluTessBeginContour(tess);
                for (auto& p : ring)
                    gluTessVertex(tess, p.data(), p.data());
                gluTessEndContour(tess);
            }
            // The corner list is complete only after this call, so the welding has to follow it.
            gluTessEndPolygon(tess);
            // The feature's corners welded, then appended to the batch's mesh.
            weld.clear();
            // The weld map numbers vertices from 0 within each polygon, and base shifts them into
            // the shared mesh. Eight corners a polygon put the second polygon's vertices at 8.
            const uint32_t base = static_cast<uint32_t>(meshVertices.size());
            for (const Point& corner : corners) {
                const auto found = weld.emplace(corner, static_cast<uint32_t>(meshVertices.size() - base));
                if (found.second)
                    meshVertices.push_back(corner);
                meshIndices.push_back(base + found.first->second);
            }
            // Each ring a closed outline of its corners with their running lengths.
            for (const auto& ring : rings) {
                // The start is noted before the ring's points are added, so it is the index of its
                // first corner.
                runs.push_back({static_cast<int32_t>(outlinePoints.size()), static_cast<uint16_t>(ring.size())});
                float run = 0.0f;
                for (size_t r = 0; r < ring.size(); ++r) {
                    if (r > 0) {
                        const auto& p = ring[r];
                        const auto& q = ring[r - 1];
                        // The root is taken in double and the sum kept in float; the check
                        // compares lengths exactly, so the precision of each step matters. The
                        // outer ring gives 0, 8, 16, 24 and the hole 0, 4, 8, 12. The closing edge
                        // is not counted.
                        run += static_cast<float>(std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                                            (p[2] - q[2]) * (p[2] - q[2])));
                    }
                    outlinePoints.push_back(
                        {static_cast<float>(ring[r][0]), static_cast<float>(ring[r][1]), static_cast<float>(ring[r][2]), 0.0f});
                    outlineLengths.push_back(run);
                    outlineIds.push_back(0);
                }
            }
        }
        // Parts that 16-bit indices address.
        for (size_t at = 0; at < meshIndices.size();) {
            // The mesh holds 80,000 vertices, beyond what one part may have, so the loop makes a
            // second part with its own numbering.
            parts.emplace_back();
            Part& part = parts.back();
            split.clear();
            // Stops while there may still be need of three new vertices, so the last index a part
            // can use is 65,533 and no triangle is cut in two.
            while (at < meshIndices.size() && part.vertices.size() + 3 <= 65534) {
                // Takes whole triangles. The index list is a multiple of three long because GLU
                // hands over separate triangles.
                for (int k = 0; k < 3; ++k, ++at) {
                    const Point& corner = meshVertices[meshIndices[at]];
                    // Looked up by position again, this time across polygons, as every corner has
                    // owner 0. The value offered is the size before the push, which is the new
                    // vertex's index.
                    const auto found = split.emplace(std::make_pair(corner, 0u), static_cast<uint16_t>(part.vertices.size()));
                    if (found.second) {
                        part.vertices.push_back(corner);
                        part.flags.push_back(0);
                        part.owners.push_back(0);
                    }
                    part.indices.push_back(found.first->second);
                }
            }
        }
        renderedOutline = outlinePoints;
    }
};

// The caller owns the result and must release it with gluDeleteTess. It keeps no state from one
// polygon to the next except its settings and the normal set last.
GLUtesselator* plainTessellator()
{
    GLUtesselator* tess = gluNewTess();
    // The unary plus turns the lambda into a plain function pointer, which the cast needs. The
    // _DATA forms of the callbacks also receive the polygon data.
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA,
                    reinterpret_cast<_GLUfuncptr>(+[](GLenum, void* self) { static_cast<PlainBatch*>(self)->cached = 0; }));
    // The first argument is the pointer given with the vertex, here its own coordinates, so a
    // corner can be rounded and stored without a lookup.
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(+[](void* v, void* self) {
                        PlainBatch& batch = *static_cast<PlainBatch*>(self);
                        const double* p = static_cast<const double*>(v);
                        batch.corners.push_back(PlainBatch::rounded({p[0], p[1], p[2]}));
                    }));
    // With an edge flag callback GLU hands over separate triangles only.
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(+[](GLboolean, void*) {}));
    // Keeps regions whose winding sum is not zero. This relies on holes running against their
    // outer ring.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    // Filled triangles are wanted, not the boundary contours.
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, 0.0);
    gluTessProperty(tess, GLU_TESS_TOLERANCE, 0.0);
    return tess;
}

// The engine's batch equals the plain one: parts, their vertices and indices, the outline points.
bool sameOutput(Features::StyleBatch& batch, const PlainBatch& plain)
{
    if (batch.flatParts.size() != plain.parts.size())
        return false;
    for (size_t i = 0; i < plain.parts.size(); ++i) {
        // Vertices are compared in order and exactly, so the engine must weld in the same sequence
        // and round the same way, not just cover the same area.
        const auto& engine = batch.flatParts[i];
        const auto& mine = plain.parts[i];
        if (engine.indices != mine.indices || engine.vertices.size() != mine.vertices.size())
            return false;
        for (size_t k = 0; k < mine.vertices.size(); ++k)
            if (engine.vertices[k].x != mine.vertices[k][0] || engine.vertices[k].y != mine.vertices[k][1] ||
                engine.vertices[k].z != mine.vertices[k][2])
                return false;
    }
    const auto& runs = batch.closedRuns[Features::StyleBatch::kOutlines];
    // Tested for null before use. The engine's closed runs must form a single group under key 4;
    // the rings made here have four corners each.
    if (!runs || runs->size() != 1 || runs->begin()->first != 4)
        return false;
    const auto& group = runs->begin()->second;
    // The sizes must match before the loop indexes both lists. The lengths are compared bit-tight
    // as floats, without a tolerance.
    if (group.controlPoints.size() != plain.outlinePoints.size() || group.lengths != plain.outlineLengths)
        return false;
    for (size_t k = 0; k < plain.outlinePoints.size(); ++k) {
        // All four components are compared, including the last, which the plain side sets to 0.
        const Foundation::Vector4f& e = group.controlPoints[k];
        if (std::array<float, 4>{e.x, e.y, e.z, e.w} != plain.outlinePoints[k])
            return false;
    }
    return true;
}

} // namespace

int main()
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    Features::FeatureLayer layer(1);
    int32_t id = 0;
    layer.styleRegistry.registerStyle("p", "{\"poly-outer-size\": 1}", id);
    // A reference into the layer's cache, used for the built batch here and for all tile batches
    // below, so the layer must outlive them.
    Features::Style& style = layer.styleCache[0];
    style.polyOuterSize = 1.0f;

    Features::FeatureData data;
    data.mOwner = &layer;
    data.mSourceKind = Features::FeatureData::kSourceDataSet;
    addPolygons(data);
    // Batch 0 goes with the styleId 0 that addPolygons() gives its polygons.
    data.mBatches[0].style = &style;
    GLUtesselator* tess = plainTessellator();
    PlainBatch plain;
    // Built once on each side before the timing. This gives the check its outputs, and the plain
    // side's lists already have their size when the rounds start.
    data.buildBatch(0, data.mBatches[0]);
    plain.build(data, tess);
    if (!sameOutput(data.mBatches[0], plain)) {
        std::fprintf(stderr, "bench_feature_build: the plain build differs from the engine's\n");
        return 1;
    }
    std::printf("%zu parts, %zu outline points on both sides\n", plain.parts.size(), plain.outlinePoints.size());
    // Both sides rebuild the same batch from the same data each round, and the plain side uses one
    // tessellator throughout.
    benchratio::compare(
        "build 10,000 polygons with holes / plain GLU, welding, parts and outlines", kPolygons,
        [&] { data.buildBatch(0, data.mBatches[0]); }, [&] { plain.build(data, tess); });
    // Released only here, after the last timed round that uses it.
    gluDeleteTess(tess);

    // One frame's render items: 400 feature data of 20 batches, each with a flat mesh and
    // three polyline renderables.
    std::vector<std::unique_ptr<Features::FeatureData>> tiles;
    for (int t = 0; t < kTiles; ++t) {
        tiles.emplace_back(new Features::FeatureData());
        for (int s = 0; s < kStyles; ++s) {
            // Indexing creates the batch, so each tile ends with the keys 0 to 19.
            Features::StyleBatch& batch = tiles.back()->mBatches[s];
            batch.style = &style;
            batch.flatMesh.reset(new Render::RenderablePolygons());
            // One entry is enough for the mesh to count as having something to draw; the plain
            // loop below leaves out a mesh without entries.
            batch.flatMesh->entries.resize(1);
            for (int k : {Features::StyleBatch::kLineInner, Features::StyleBatch::kLineOuter,
                          Features::StyleBatch::kPolygonOutline})
                batch.polylines[k].reset(new Render::RenderablePolylines());
        }
    }
    // Shared by both sides. Clearing the items keeps their memory, so after the first rounds the
    // timing is about filling the list rather than growing it.
    Render::RenderList list;
    benchratio::compare(
        "render items of 400 tiles x 20 styles / plain render list loop", kTiles * kStyles,
        [&] {
            list.items.clear();
            for (auto& tile : tiles)
                layer.collectRenderItems(*tile, list);
        },
        [&] {
            list.items.clear();
            for (auto& tile : tiles) {
                // Starts again at 0 for each tile and rises by 0.0001 a batch. The twentieth batch
                // is at about 0.0019, far less than the 0.3 between lines and meshes, so styles do
                // not mix the two levels.
                float base = 0.0f;
                for (auto& entry : tile->mBatches) {
                    Features::StyleBatch& batch = entry.second;
                    // A mesh without entries draws nothing; the list gathers its items' flags
                    // (the overlay filter reads them), as the layer's does.
                    Render::RenderablePolygons* mesh = batch.flatMesh.get();
                    if (!mesh->entries.empty()) {
                        list.items.push_back(Render::RenderItem{mesh, mesh->kind, base + 0.6f, 1u, 0u});
                        list.itemFlags |= mesh->flags;
                    }
                    // Three items a batch, all at the same level below the mesh's 0.6. The
                    // renderables stay owned by the tiles.
                    for (int k : {Features::StyleBatch::kLineInner, Features::StyleBatch::kLineOuter,
                                  Features::StyleBatch::kPolygonOutline}) {
                        Render::RenderablePolylines* lines = batch.polylines[k].get();
                        list.items.push_back(Render::RenderItem{lines, lines->kind, base + 0.3f, 1u, 0u});
                        list.itemFlags |= lines->flags;
                    }
                    base += 0.0001f;
                }
            }
        });
    return 0;
}
