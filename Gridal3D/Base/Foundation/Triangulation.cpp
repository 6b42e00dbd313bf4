// The tessellator's callbacks turn triangles, fans and strips into one triangle list.
#include "Foundation/Triangulation.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace Foundation {

namespace {

template <class Vertex>
void emitInto(MeshBuilder<Vertex>& mesh, TriangulationContext& context, const Vertex (&triangle)[3])
{
    // A triangle that cannot be indexed whole is dropped rather than half written.
    if (!mesh.addAll(triangle))
        context.error = true;
}

void emitTriangle(TriangulationContext& context, const double* a, const double* b, const double* c)
{
    if (context.error)
        return;
    const double* corners[3] = {a, b, c};
    if (context.withNormals) {
        PositionNormalVertex triangle[3];
        for (int i = 0; i < 3; ++i) {
            triangle[i] = {corners[i][0], corners[i][1], corners[i][2],
                           context.normal[0], context.normal[1], context.normal[2]};
        }
        emitInto(context.normalMesh, context, triangle);
    } else {
        PositionVertex triangle[3];
        for (int i = 0; i < 3; ++i)
            triangle[i] = {corners[i][0], corners[i][1], corners[i][2]};
        emitInto(context.plainMesh, context, triangle);
    }
}

void copyVertex(double out[3], const double* in)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

void GLAPIENTRY onBegin(GLenum kind, void* data)
{
    auto& context = *static_cast<TriangulationContext*>(data);
    context.primitive = static_cast<int>(kind);
    context.pendingCount = 0;
    context.stripParity = false;
}

void GLAPIENTRY onVertex(void* vertex, void* data)
{
    auto& context = *static_cast<TriangulationContext*>(data);
    const double* v = static_cast<const double*>(vertex);
    if (context.pendingCount < 2) {
        copyVertex(context.pending[context.pendingCount++], v);
        return;
    }
    switch (context.primitive) {
    case GL_TRIANGLES:
        emitTriangle(context, context.pending[0], context.pending[1], v);
        context.pendingCount = 0;
        break;
    case GL_TRIANGLE_FAN:
        emitTriangle(context, context.pending[0], context.pending[1], v);
        copyVertex(context.pending[1], v);
        break;
    case GL_TRIANGLE_STRIP:
        if (!context.stripParity)
            emitTriangle(context, context.pending[0], context.pending[1], v);
        else
            emitTriangle(context, context.pending[0], v, context.pending[1]);
        copyVertex(context.pending[0], context.pending[1]);
        copyVertex(context.pending[1], v);
        context.stripParity = !context.stripParity;
        break;
    default:
        break;
    }
}

void GLAPIENTRY onError(GLenum, void* data)
{
    static_cast<TriangulationContext*>(data)->error = true;
}

void GLAPIENTRY onCombine(GLdouble position[3], void*[4], GLfloat[4], void** out, void* data)
{
    auto& context = *static_cast<TriangulationContext*>(data);
    context.combinedVertices.push_back({position[0], position[1], position[2]});
    *out = context.combinedVertices.back().data();
}

// Owns the tessellator so that every return path deletes it.
struct Tessellator {
    GLUtesselator* tess = gluNewTess();
    ~Tessellator()
    {
        if (tess)
            gluDeleteTess(tess);
    }
};

void addContour(GLUtesselator* tess, const Vector3d* begin, size_t count, bool reversed)
{
    gluTessBeginContour(tess);
    for (size_t i = 0; i < count; ++i) {
        const Vector3d& v = reversed ? begin[count - 1 - i] : begin[i];
        // GLU copies the coordinates and hands the data pointer back to onVertex unchanged.
        double* coords = const_cast<double*>(&v.x);
        gluTessVertex(tess, coords, coords);
    }
    gluTessEndContour(tess);
}

// The tessellator's time grows faster than the number of crossings, and each crossing adds an
// output vertex: polygons past these bounds are refused before it runs.
constexpr size_t kMaxCrossings = 16384;
constexpr size_t kMaxEdgePairTests = size_t(1) << 25;

struct Edge {
    const Vector3d* a;
    const Vector3d* b;
    double minX, maxX, minY, maxY;
};

void collectEdges(const std::vector<Vector3d>& ring, std::vector<Edge>& edges)
{
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vector3d& a = ring[i];
        const Vector3d& b = ring[(i + 1) % ring.size()];
        edges.push_back({&a, &b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
    }
}

double side(const Vector3d& p, const Vector3d& q, const Vector3d& r)
{
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

// Whether the two edges cross at a point inside both; touching ends and overlaps do not count.
bool edgesCross(const Edge& e, const Edge& f)
{
    if (e.maxY < f.minY || f.maxY < e.minY)
        return false;
    const double d1 = side(*e.a, *e.b, *f.a), d2 = side(*e.a, *e.b, *f.b);
    const double d3 = side(*f.a, *f.b, *e.a), d4 = side(*f.a, *f.b, *e.b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Null when the rings can go to the tessellator, else why not. Edges are swept in order of
// their left ends, so only edges that overlap in x are compared.
const char* refusalOf(const std::vector<Vector3d>& outer, const std::vector<std::vector<Vector3d>>& holes)
{
    size_t points = outer.size();
    for (const std::vector<Vector3d>& hole : holes)
        points += hole.size();
    if (points > MeshBuilder<PositionVertex>::maxVertices)
        return "the polygon has more points than a mesh can index";
    std::vector<Edge> edges;
    edges.reserve(points);
    collectEdges(outer, edges);
    for (const std::vector<Vector3d>& hole : holes)
        collectEdges(hole, edges);
    for (const Edge& e : edges) {
        if (!std::isfinite(e.minX) || !std::isfinite(e.maxX) || !std::isfinite(e.minY) || !std::isfinite(e.maxY))
            return "the polygon has a coordinate that is not a finite number";
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& e, const Edge& f) { return e.minX < f.minX; });
    size_t crossings = 0;
    size_t tests = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        for (size_t j = i + 1; j < edges.size() && edges[j].minX <= edges[i].maxX; ++j) {
            if (++tests > kMaxEdgePairTests)
                return "the polygon has too many overlapping edges to triangulate";
            if (edgesCross(edges[i], edges[j]) && ++crossings > kMaxCrossings)
                return "the polygon crosses itself too often to triangulate";
        }
    }
    return nullptr;
}

} // namespace

int triangulatePolygon(TriangulationContext& context, const std::vector<Vector3d>& outer,
                       const std::vector<std::vector<Vector3d>>& holes, const double outputNormal[3],
                       const double tessellationNormal[3])
{
    context.error = false;
    context.refusal = refusalOf(outer, holes);
    if (context.refusal) {
        context.error = true;
        return 0;
    }
    copyVertex(context.normal, outputNormal);
    // About one vertex a point and one triangle a point, plus two for each hole's bridge.
    size_t points = outer.size();
    for (const std::vector<Vector3d>& hole : holes)
        points += hole.size();
    const size_t indices = 3 * (points + 2 * holes.size());
    if (context.withNormals)
        context.normalMesh.reserve(points, indices);
    else
        context.plainMesh.reserve(points, indices);

    Tessellator tessellator;
    GLUtesselator* tess = tessellator.tess;
    if (!tess)
        return 0;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&onBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&onVertex));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&onError));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&onCombine));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, tessellationNormal[0], tessellationNormal[1], tessellationNormal[2]);

    gluTessBeginPolygon(tess, &context);
    addContour(tess, outer.data(), outer.size(), false);
    for (const std::vector<Vector3d>& hole : holes)
        addContour(tess, hole.data(), hole.size(), true);
    gluTessEndPolygon(tess);

    return context.error ? 0 : 1;
}

} // namespace Foundation
