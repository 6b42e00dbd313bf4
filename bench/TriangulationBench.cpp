// Triangulation of a 10,000-vertex coastline polygon with island holes, against raw GLU
// tessellating the same rings into the same indexed triangle list after the same checks of the
// rings. Prints the ratio.
#include "Foundation/Triangulation.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "Ratio.h"
#include "RegisteredBenchmarks.h"

namespace {

// A ragged ring: radius varied by a few incommensurate waves, as a coastline is.
std::vector<Foundation::Vector3d> raggedRing(int count, double cx, double cy, double radius)
{
    std::vector<Foundation::Vector3d> ring;
    ring.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The angle stops one step short of a full turn, so the first point is not repeated at the
        // end. Whoever reads the ring has to close it.
        const double a = 2 * M_PI * i / count;
        // Whole numbers of waves per turn let the radius meet itself where the ring closes. The
        // amplitudes add up to 0.15, so a radius of 100,000 stays between 85,000 and 115,000.
        const double r = radius * (1.0 + 0.08 * std::sin(7 * a) + 0.04 * std::sin(31 * a + 1.3) +
                                   0.02 * std::sin(173 * a + 0.7) + 0.01 * std::sin(911 * a));
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
    }
    return ring;
}

// Outer ring and holes are both stored counter-clockwise; the raw GLU side reverses the holes as
// it hands them over.
struct Coastline {
    std::vector<Foundation::Vector3d> outer;
    std::vector<std::vector<Foundation::Vector3d>> holes;
};

// 9,000 outer vertices and 20 islands of 50: 10,000 in all.
Coastline coastline()
{
    Coastline c;
    c.outer = raggedRing(9000, 0, 0, 100000);
    for (int i = 0; i < 20; ++i) {
        const double a = 2 * M_PI * i / 20;
        // Island centres lie 50,000 out and about 15,600 apart, and no island reaches further than
        // 3,450 from its centre. They therefore touch neither each other nor the outer ring, which
        // stays beyond 85,000.
        c.holes.push_back(raggedRing(50, 50000 * std::cos(a), 50000 * std::sin(a), 3000));
    }
    return c;
}

void BM_TriangulateCoastline(benchmark::State& state)
{
    const Coastline c = coastline();
    const std::vector<Foundation::Vector3d>& outer = c.outer;
    const std::vector<std::vector<Foundation::Vector3d>>& holes = c.holes;
    const double up[3] = {0, 0, 1};
    size_t triangles = 0;
    for (auto _ : state) {
        // A new context for each iteration keeps the cost of building it in the measured time and
        // carries nothing over from the last run.
        Foundation::TriangulationContext context;
        if (!Foundation::triangulatePolygon(context, outer, holes, up, up))
            state.SkipWithError("triangulation failed");
        triangles = context.plainMesh.indices().size() / 3;
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    // Items are input vertices, 9,000 + 20 x 50, so the reported rate is vertices per second.
    state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(BM_TriangulateCoastline)->Unit(benchmark::kMillisecond);

// What a caller handing outside rings to GLU checks first, as the engine does: points within
// 16-bit indices, finite coordinates, and a bounded number of crossings (the tessellator's time
// grows faster than they do) found by sorting the edges by their left ends and comparing only
// those that overlap in x, with the pairs compared bounded too.
bool plainRingsAccepted(const Coastline& c)
{
    // One edge with its bounding box. The end pointers refer into the caller's rings, which must
    // stay unchanged while the spans are in use.
    struct Span {
        double x0, x1, y0, y1;
        const Foundation::Vector3d* a;
        const Foundation::Vector3d* b;
    };
    std::vector<Span> spans;
    auto addRing = [&spans](const std::vector<Foundation::Vector3d>& ring) {
        for (size_t i = 0; i < ring.size(); ++i) {
            const Foundation::Vector3d& a = ring[i];
            // The last point is joined back to the first, which gives one edge per point.
            const Foundation::Vector3d& b = ring[i + 1 == ring.size() ? 0 : i + 1];
            // Checking only the start is enough, since each point starts exactly one edge. A NaN
            // must not reach the sort, whose comparison needs properly ordered values.
            if (!std::isfinite(a.x) || !std::isfinite(a.y))
                return false;
            spans.push_back({std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), &a, &b});
        }
        return true;
    };
    if (!addRing(c.outer))
        return false;
    for (const auto& hole : c.holes)
        if (!addRing(hole))
            return false;
    // Edges equal points in number, so this is the limit on vertices; the coastline has 10,000.
    if (spans.size() > 65535)
        return false;
    // With left ends ascending, the inner loop can stop at the first edge that begins to the right
    // of s.
    std::sort(spans.begin(), spans.end(), [](const Span& s, const Span& t) { return s.x0 < t.x0; });
    // Twice the signed area of p, q, r: positive when r lies left of the line from p to q, zero
    // when it lies on it.
    auto turn = [](const Foundation::Vector3d& p, const Foundation::Vector3d& q, const Foundation::Vector3d& r) {
        return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
    };
    // Zero counts as neither side, so neighbouring edges that share an end point are not taken for
    // a crossing.
    auto opposite = [](double d, double e) { return (d > 0 && e < 0) || (d < 0 && e > 0); };
    size_t crossings = 0, pairs = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        for (size_t j = i + 1; j < spans.size() && spans[j].x0 <= s.x1; ++j) {
            const Span& t = spans[j];
            // Counted before the y test, so pairs that merely overlap in x use up the limit of
            // 33,554,432 too.
            if (++pairs > (size_t(1) << 25))
                return false;
            if (s.y1 < t.y0 || t.y1 < s.y0)
                continue;
            // A proper crossing: each edge's ends strictly on both sides of the other.
            if (opposite(turn(*s.a, *s.b, *t.a), turn(*s.a, *s.b, *t.b))
                && opposite(turn(*t.a, *t.b, *s.a), turn(*t.a, *t.b, *s.b)) && ++crossings > 16384)
                return false;
        }
    }
    return true;
}

// Plain code over raw GLU: the same winding rule, normal, holes handed over reversed and
// combine callback; fans and strips cut into triangles; each corner welded by its position
// into an indexed list.
struct PlainTriangles {
    struct Hash {
        size_t operator()(const std::array<double, 3>& p) const
        {
            // Hashes the bit pattern of each double, with a multiplication between them so that
            // the order of the coordinates matters.
            size_t h = 0;
            for (double v : p) {
                uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                h = h * 1000003u ^ std::hash<uint64_t>()(bits);
            }
            return h;
        }
    };
    // Maps a position to its place in vertices; the two grow together in corner().
    std::unordered_map<std::array<double, 3>, uint16_t, Hash> indexOf;
    std::vector<std::array<double, 3>> vertices;
    std::vector<uint16_t> indices;
    // GLU keeps pointers to these points until the polygon ends. A deque does not move its
    // elements on push_back, whereas a vector could leave those pointers dangling.
    std::deque<std::array<double, 3>> combined;
    GLenum kind = 0;
    bool failed = false;
    // The last two corners still needed by the current primitive. The begin callback resets count
    // and odd, so nothing leaks from one primitive into the next.
    const double* run[2] = {nullptr, nullptr};
    int count = 0;
    bool odd = false;

    void corner(const double* p)
    {
        const std::array<double, 3> key{p[0], p[1], p[2]};
        // The index offered is the one the point would get if new. For a known position emplace
        // changes nothing and returns the earlier entry, so its old index is reused.
        auto found = indexOf.emplace(key, static_cast<uint16_t>(vertices.size()));
        if (found.second)
            vertices.push_back(key);
        indices.push_back(found.first->second);
    }
    void triangle(const double* a, const double* b, const double* c)
    {
        corner(a);
        corner(b);
        corner(c);
    }
    void vertex(const double* v)
    {
        if (count < 2) {
            run[count++] = v;
            return;
        }
        if (kind == GL_TRIANGLES) {
            triangle(run[0], run[1], v);
            count = 0;
        } else if (kind == GL_TRIANGLE_FAN) {
            // The first corner stays as the hub: h, a, b, c gives (h, a, b) and (h, b, c).
            triangle(run[0], run[1], v);
            run[1] = v;
        } else if (kind == GL_TRIANGLE_STRIP) {
            // Every second strip triangle has its last two corners swapped to keep the winding: a,
            // b, c, d gives (a, b, c) and then (b, d, c).
            if (odd)
                triangle(run[0], v, run[1]);
            else
                triangle(run[0], run[1], v);
            run[0] = run[1];
            run[1] = v;
            odd = !odd;
        }
    }

    size_t triangulate(const Coastline& c)
    {
        // The ring checks run inside this call, so their cost is part of the timed work.
        if (!plainRingsAccepted(c))
            return 0;
        indexOf.clear();
        vertices.clear();
        indices.clear();
        combined.clear();
        failed = false;
        GLUtesselator* tess = gluNewTess();
        // The unary plus turns the captureless lambda into a plain function pointer, which the
        // cast needs. The _DATA callbacks receive the pointer given to gluTessBeginPolygon, here
        // this object.
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(+[](GLenum k, void* self) {
                            auto& t = *static_cast<PlainTriangles*>(self);
                            t.kind = k;
                            t.count = 0;
                            t.odd = false;
                        }));
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(+[](void* v, void* self) {
                            static_cast<PlainTriangles*>(self)->vertex(static_cast<const double*>(v));
                        }));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA,
                        reinterpret_cast<_GLUfuncptr>(+[](GLdouble p[3], void*[4], GLfloat[4], void** out, void* self) {
                            auto& t = *static_cast<PlainTriangles*>(self);
                            t.combined.push_back({p[0], p[1], p[2]});
                            *out = t.combined.back().data();
                        }));
        gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(+[](GLenum, void* self) {
                            static_cast<PlainTriangles*>(self)->failed = true;
                        }));
        // The outer ring adds 1 to the winding number and a reversed hole takes 1 away, leaving 0,
        // which is outside. Without the reversal a hole would reach 2 and be filled.
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        gluTessNormal(tess, 0, 0, 1);
        gluTessBeginPolygon(tess, this);
        auto contour = [tess](const std::vector<Foundation::Vector3d>& ring, bool reversed) {
            gluTessBeginContour(tess);
            for (size_t i = 0; i < ring.size(); ++i) {
                // The address of x is read as three consecutive doubles, so Vector3d must hold x,
                // y and z side by side. The same pointer comes back to vertex() as the corner's
                // data, so the rings must live until the polygon ends.
                double* p = const_cast<double*>(&ring[reversed ? ring.size() - 1 - i : i].x);
                gluTessVertex(tess, p, p);
            }
            gluTessEndContour(tess);
        };
        contour(c.outer, false);
        for (const auto& hole : c.holes)
            contour(hole, true);
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
        // The count can be read here because gluTessEndPolygon has delivered all the primitives
        // before it returns.
        return failed ? 0 : indices.size() / 3;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;

    const Coastline c = coastline();
    const double up[3] = {0, 0, 1};
    PlainTriangles plain;
    size_t engineTriangles = 0, engineVertices = 0;
    auto engine = [&] {
        Foundation::TriangulationContext context;
        Foundation::triangulatePolygon(context, c.outer, c.holes, up, up);
        engineTriangles = context.plainMesh.indices().size() / 3;
        engineVertices = context.plainMesh.vertices().size();
    };
    // One untimed run of each side fills in the counts compared below.
    engine();
    const size_t plainTriangles = plain.triangulate(c);
    std::printf("\ntriangles: engine %zu (%zu vertices), raw GLU %zu (%zu vertices)\n", engineTriangles, engineVertices,
                plainTriangles, plain.vertices.size());
    // Compares the counts of triangles and welded vertices, not the positions or the order of the
    // indices.
    if (engineTriangles != plainTriangles || engineVertices != plain.vertices.size()) {
        std::printf("the two sides made different meshes\n");
        return 1;
    }
    benchratio::header("coastline triangulation, engine / raw GLU");
    benchratio::compare("10,000-vertex coastline / raw GLU", 10000, engine, [&] { plain.triangulate(c); },
                        benchratio::Timing::ThreadCpu, 9);
    return 0;
}
