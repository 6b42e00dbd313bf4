// The element decoder over a 10,000-element leaf (2,000 each of planar faces with a hole,
// cubic NURBS patches, spheres, capped cylinders and capped cones, 16 samples) into counting
// sinks, against a plain reader of the same records and payloads (lengths checked, numbers
// finite) feeding a hand-written generator of the same vertices, normals and triangles into the
// same sinks through the same installed pointers, with
// raw GLU on the same face contours (the outer loop's normal, the hole turned by a
// boundary-only pass). The ratio is the cost of the decoder's checks and shared builders.
#include "Parametrics/ElementDecoder.h"
#include "Ratio.h"
#include "support/ParametricLeafWriter.h"

#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

constexpr int kEach = 2000;
constexpr int kSamples = 16;
// Read at run time by both sides, as the decoder's sample count is set: a count the compiler
// knows would let it work out the baseline's sines, normals and index sums while compiling.
volatile int configuredSamples = kSamples;
constexpr float kPi = 3.1415927f;

struct Counts {
    uint64_t vertices = 0, normals = 0, triangles = 0;
    double sum = 0.0; // keeps the values alive
};

void countVertex(void* c, float x, float y, float z, const uint32_t*)
{
    auto& counts = *static_cast<Counts*>(c);
    ++counts.vertices;
    counts.sum += x + y + z;
}
void countNormal(void* c, float x, float y, float z)
{
    auto& counts = *static_cast<Counts*>(c);
    ++counts.normals;
    counts.sum += x + y + z;
}
void countTriangle(void* c, int32_t a, int32_t b, int32_t d)
{
    auto& counts = *static_cast<Counts*>(c);
    ++counts.triangles;
    counts.sum += a + b + d;
}

// The receivers both sides hand their output to, one call per vertex, normal and triangle
// through pointers installed at run time, as the decoder's sinks are (called directly, the
// compiler would keep the baseline's sums in registers).
using VertexFn = void (*)(void*, float, float, float, const uint32_t*);
using NormalFn = void (*)(void*, float, float, float);
using TriangleFn = void (*)(void*, int32_t, int32_t, int32_t);
VertexFn volatile installedVertex = &countVertex;
NormalFn volatile installedNormal = &countNormal;
TriangleFn volatile installedTriangle = &countTriangle;

// ---- The baseline ----------------------------------------------------------------------------

struct V {
    float x, y, z;
};
V add(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V mul(float s, V a) { return {s * a.x, s * a.y, s * a.z}; }
V crossV(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dotV(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V unit(V a)
{
    const float l = std::sqrt(dotV(a, a));
    return l > 0 ? mul(1.0f / l, a) : a;
}

struct Out {
    Counts& counts;
    int samples;
    VertexFn vertexSink;
    NormalFn normalSink;
    TriangleFn triangleSink;
    void vertex(V p, V n)
    {
        vertexSink(&counts, p.x, p.y, p.z, nullptr);
        normalSink(&counts, n.x, n.y, n.z);
    }
    void triangle(int a, int b, int c) { triangleSink(&counts, a, b, c); }
};

void sphere(Out& out, V c, float r)
{
    const int n = out.samples;
    for (int i = 0; i < n; ++i) {
        const float t = kPi * i / (n - 1);
        for (int j = 0; j < n; ++j) {
            const float f = 2 * kPi * j / n;
            const V u{std::sin(t) * std::sin(f), std::sin(t) * std::cos(f), std::cos(t)};
            out.vertex(add(c, mul(r, u)), u);
        }
    }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int j1 = j == n - 1 ? 0 : j + 1;
            out.triangle(n * i + j, n * (i + 1) + j, n * (i + 1) + j1);
            out.triangle(n * i + j, n * (i + 1) + j1, n * i + j1);
        }
}

void sides(Out& out, int n)
{
    for (int k = 0; k + 1 < n; ++k) {
        out.triangle(2 * k, 2 * k + 3, 2 * k + 1);
        out.triangle(2 * k, 2 * k + 2, 2 * k + 3);
    }
    out.triangle(2 * (n - 1), 1, 2 * (n - 1) + 1);
    out.triangle(2 * (n - 1), 0, 1);
}

// A ring about z through (c, r) over [0, sweep), and its copy at height h.
void cylinder(Out& out, V c, float r, float h)
{
    const int n = out.samples;
    V ring[Parametrics::ElementDecoder::kMaxSubdivisions];
    for (int k = 0; k < n; ++k) {
        const double t = 6.28f * k / n;
        ring[k] = {c.x + r * float(std::cos(t)), c.y + r * float(std::sin(t)), c.z};
    }
    for (int k = 0; k < n; ++k) {
        const V normal = unit(sub(ring[k], c));
        out.vertex(ring[k], normal);
        out.vertex(add(ring[k], V{0, 0, h}), normal);
    }
    sides(out, n);
    for (int k = 0; k < n; ++k) {
        out.vertex(ring[k], V{0, 0, 1});
        out.vertex(add(ring[k], V{0, 0, h}), V{0, 0, -1});
    }
    const int b = 2 * n;
    for (int i = 0; i + 3 <= n; ++i)
        out.triangle(b, b + 2 * (i + 1), b + 2 * (i + 2));
    for (int i = 0; i + 3 <= n; ++i)
        out.triangle(b + 1, b + 1 + 2 * (i + 1), b + 1 + 2 * (i + 2));
}

void cone(Out& out, V c1, float r1, V c2)
{
    const int n = out.samples;
    auto ring = [&](int k) {
        const float t = 2 * kPi * k / n;
        return V{c1.x + r1 * std::cos(t), c1.y + r1 * std::sin(t), c1.z};
    };
    for (int k = 0; k < n; ++k) {
        const V p = ring(k);
        V normal = unit(crossV(sub(p, ring(k + 1)), sub(p, c2)));
        if (dotV(normal, sub(p, c1)) < 0)
            normal = mul(-1, normal);
        out.vertex(p, normal);
        out.vertex(c2, normal);
    }
    sides(out, n);
    const V a = unit(sub(c1, c2));
    for (int k = 0; k < n; ++k) {
        out.vertex(ring(k), a);
        out.vertex(c2, mul(-1, a));
    }
    out.vertex(c1, a);
    out.vertex(c2, mul(-1, a));
    const int b = 2 * n, m1 = b + 2 * n, m2 = m1 + 1;
    for (int i = 0; i + 1 < n; ++i) {
        out.triangle(m1, b + 2 * i + 2, b + 2 * i);
        out.triangle(m2, b + 2 * i + 1, b + 2 * i + 3);
    }
    out.triangle(m1, b, b + 2 * (n - 1));
    out.triangle(m2, b + 2 * (n - 1) + 1, b + 1);
}

// A cubic Bezier patch (knots 0 0 0 0 1 1 1 1) by Bernstein weights, normals by the triangles.
void patch(Out& out, const std::vector<float>& points)
{
    const int s = out.samples, side = s + 1;
    std::vector<V> grid(static_cast<size_t>(side * side)), normals(grid.size(), V{0, 0, 0});
    auto bern = [](float t, float w[4]) {
        const float u = 1 - t;
        w[0] = u * u * u;
        w[1] = 3 * t * u * u;
        w[2] = 3 * t * t * u;
        w[3] = t * t * t;
    };
    for (int i = 0; i < side; ++i) {
        float wu[4];
        bern(float(i) / s, wu);
        for (int j = 0; j < side; ++j) {
            float wv[4];
            bern(float(j) / s, wv);
            V p{0, 0, 0};
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const float* q = &points[static_cast<size_t>(r * 4 + c) * 3];
                    p = add(p, mul(wu[c] * wv[r], V{q[0], q[1], q[2]}));
                }
            grid[static_cast<size_t>(i * side + j)] = p;
        }
    }
    std::vector<int> triangles;
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j) {
            const int a = i * side + j, b = a + side;
            triangles.insert(triangles.end(), {a, b + 1, b, a, a + 1, b + 1});
        }
    for (size_t t = 0; t < triangles.size(); t += 3) {
        const V f = crossV(sub(grid[triangles[t + 1]], grid[triangles[t]]), sub(grid[triangles[t + 2]], grid[triangles[t]]));
        for (int k = 0; k < 3; ++k)
            normals[triangles[t + k]] = add(normals[triangles[t + k]], f);
    }
    for (size_t i = 0; i < grid.size(); ++i)
        out.vertex(grid[i], unit(normals[i]));
    for (size_t t = 0; t < triangles.size(); t += 3)
        out.triangle(triangles[t], triangles[t + 1], triangles[t + 2]);
}

// Raw GLU over the face's outer loop (8 points, corners doubled) and its hole, as stored: the
// points checked finite, the normal taken from the outer loop, and the hole turned about it by
// a boundary-only pass whose contours go into the main polygon.
struct GluFace {
    struct Vertex {
        double xyz[3];
        int index;
    };
    std::deque<Vertex> pool, holePool; // the main polygon's vertices; the boundary pass's own
    std::vector<int> primitive, triangles;
    GLenum type = 0;
    GLUtesselator* tess = gluNewTess();
    GLUtesselator* holes = gluNewTess();
    ~GluFace()
    {
        gluDeleteTess(tess);
        gluDeleteTess(holes);
    }

    static Vertex* keep(std::deque<Vertex>& into, const double xyz[3])
    {
        into.push_back(Vertex{{xyz[0], xyz[1], xyz[2]}, int(into.size())});
        return &into.back();
    }
    static void begin(GLenum t, void* self)
    {
        auto& f = *static_cast<GluFace*>(self);
        f.type = t;
        f.primitive.clear();
    }
    static void vertex(void* v, void* self) { static_cast<GluFace*>(self)->primitive.push_back(static_cast<Vertex*>(v)->index); }
    static void combine(double c[3], void**, float*, void** out, void* self)
    {
        *out = keep(static_cast<GluFace*>(self)->pool, c);
    }
    static void holeCombine(double c[3], void**, float*, void** out, void* self)
    {
        *out = keep(static_cast<GluFace*>(self)->holePool, c);
    }
    static void end(void* self)
    {
        auto& f = *static_cast<GluFace*>(self);
        const std::vector<int>& p = f.primitive;
        const size_t n = p.size();
        if (f.type == GL_TRIANGLE_FAN)
            for (size_t i = 1; i + 1 < n; ++i)
                f.triangles.insert(f.triangles.end(), {p[0], p[i], p[i + 1]});
        else if (f.type == GL_TRIANGLE_STRIP)
            for (size_t i = 0; i + 2 < n; ++i)
                f.triangles.insert(f.triangles.end(), {p[i], p[i + 1 + (i & 1)], p[i + 2 - (i & 1)]});
        else if (f.type == GL_TRIANGLES)
            f.triangles.insert(f.triangles.end(), p.begin(), p.end());
    }
    // The boundary pass hands each contour it finds to the main polygon.
    static void holeBegin(GLenum, void* self) { gluTessBeginContour(static_cast<GluFace*>(self)->tess); }
    static void holeVertex(void* v, void* self)
    {
        auto& f = *static_cast<GluFace*>(self);
        Vertex* copy = keep(f.pool, static_cast<Vertex*>(v)->xyz);
        gluTessVertex(f.tess, copy->xyz, copy);
    }
    static void holeEnd(void* self) { gluTessEndContour(static_cast<GluFace*>(self)->tess); }

    void contour(GLUtesselator* into, const std::vector<V>& points)
    {
        gluTessBeginContour(into);
        for (const V& p : points) {
            const double xyz[3] = {p.x, p.y, p.z};
            Vertex* v = keep(into == tess ? pool : holePool, xyz);
            gluTessVertex(into, v->xyz, v);
        }
        gluTessEndContour(into);
    }
    void run(Out& out, const std::vector<V>& outer, const std::vector<V>& hole)
    {
        for (const std::vector<V>* loop : {&outer, &hole})
            for (const V& p : *loop)
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                    return;
        // Newell's normal of the outer loop.
        V n{0, 0, 0};
        for (size_t i = 0; i < outer.size(); ++i) {
            const V& a = outer[i];
            const V& b = outer[(i + 1) % outer.size()];
            n = add(n, V{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)});
        }
        n = unit(n);
        if (n.x == 0 && n.y == 0 && n.z == 0)
            return;
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&begin));
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&vertex));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&combine));
        gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&end));
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        gluTessNormal(tess, n.x, n.y, n.z);
        gluTessCallback(holes, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&holeBegin));
        gluTessCallback(holes, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&holeVertex));
        gluTessCallback(holes, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&holeCombine));
        gluTessCallback(holes, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&holeEnd));
        gluTessProperty(holes, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        gluTessProperty(holes, GLU_TESS_BOUNDARY_ONLY, GL_TRUE);
        gluTessNormal(holes, -n.x, -n.y, -n.z);
        gluTessBeginPolygon(tess, this);
        contour(tess, outer);
        gluTessBeginPolygon(holes, this);
        contour(holes, hole);
        gluTessEndPolygon(holes);
        gluTessEndPolygon(tess);
        for (const Vertex& v : pool)
            out.vertex(V{float(v.xyz[0]), float(v.xyz[1]), float(v.xyz[2])}, V{0, 0, 1});
        for (size_t t = 0; t + 2 < triangles.size(); t += 3)
            out.triangle(triangles[t], triangles[t + 1], triangles[t + 2]);
    }
};

// The baseline's reader of the leaf: a record's kind, link and payload, the payload's length
// checked against the file, values read as little-endian words.
struct PlainLeaf {
    static constexpr uint64_t kRecord = 20;
    const std::vector<uint8_t>& file;

    uint32_t word(uint64_t at) const
    {
        uint32_t value;
        std::memcpy(&value, file.data() + at, 4);
        return value;
    }
    // The record at `position` of the record area (which starts after the 8-byte header).
    bool record(uint64_t position, uint8_t& kind, uint64_t& link, uint32_t& payload) const
    {
        const uint64_t at = 8 + position;
        if (at > file.size() || file.size() - at < kRecord)
            return false;
        kind = file[at];
        link = (uint64_t(word(at + 4)) | uint64_t(word(at + 8)) << 32) / kRecord * kRecord;
        payload = word(at + 12);
        return true;
    }
    // `count` floats of the payload from float `first` on, or false past the file's end.
    bool reals(uint32_t payload, uint64_t first, uint64_t count, float* out) const
    {
        const uint64_t at = payload + 4 * first;
        if (at > file.size() || (file.size() - at) / 4 < count)
            return false;
        std::memcpy(out, file.data() + at, 4 * count);
        for (uint64_t i = 0; i < count; ++i)
            if (!std::isfinite(out[i]))
                return false;
        return true;
    }
};

// A face's loops from the records after it up to its link: each loop record (kind 13) opens a
// loop, each line segment (kind 3) adds its two ends.
bool readLoops(const PlainLeaf& leaf, uint64_t position, uint64_t end, std::vector<std::vector<V>>& loops)
{
    for (uint64_t at = position + PlainLeaf::kRecord; at < end; at += PlainLeaf::kRecord) {
        uint8_t kind;
        uint64_t link;
        uint32_t payload;
        if (!leaf.record(at, kind, link, payload))
            return false;
        if (kind == 13) {
            loops.emplace_back();
            continue;
        }
        float ends[6];
        if (kind != 3 || loops.empty() || !leaf.reals(payload, 0, 6, ends))
            return false;
        loops.back().push_back(V{ends[0], ends[1], ends[2]});
        loops.back().push_back(V{ends[3], ends[4], ends[5]});
    }
    return true;
}

// One element read from the leaf and made by the hand generators.
void plainElement(const PlainLeaf& leaf, uint64_t position, Out& out)
{
    uint8_t kind;
    uint64_t link;
    uint32_t payload;
    if (!leaf.record(position, kind, link, payload))
        return;
    float v[20];
    switch (kind) {
    case 2: {
        std::vector<std::vector<V>> loops;
        if (leaf.reals(payload, 1, 3, v) && readLoops(leaf, position, link, loops) && loops.size() == 2)
            GluFace().run(out, loops[0], loops[1]);
        break;
    }
    case 12: {
        // Counts and orders after the id; a 4 x 4 cubic patch of 3 floats a point here.
        if (payload > leaf.file.size() || leaf.file.size() - payload < 28)
            return;
        const uint32_t nu = leaf.word(payload + 4), nv = leaf.word(payload + 8);
        std::vector<float> points(48);
        if (nu == 4 && nv == 4 && leaf.file[payload + 27] == 0 && leaf.reals(payload, 7, 48, points.data()))
            patch(out, points);
        break;
    }
    case 14:
        if (leaf.reals(payload, 1, 10, v))
            sphere(out, V{v[0], v[1], v[2]}, v[3]);
        break;
    case 16:
        if (leaf.reals(payload, 1, 11, v))
            cylinder(out, V{v[0], v[1], v[2]}, v[9], v[10]);
        break;
    case 18:
        if (leaf.reals(payload, 1, 20, v))
            cone(out, V{v[0], v[1], v[2]}, v[9], V{v[10], v[11], v[12]});
        break;
    default: break;
    }
}

std::vector<float> patchPoints(float x)
{
    std::vector<float> points;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            points.insert(points.end(), {x + c, float(r), float((r + c) % 2)});
    return points;
}

} // namespace

int main()
{
    using namespace testsupport;
    const std::vector<float> cubic = {0, 0, 0, 0, 1, 1, 1, 1};
    LeafFileWriter writer;
    std::vector<uint64_t> elements;
    for (int i = 0; i < kEach; ++i) {
        const float x = float(i) * 3;
        elements.push_back(writer.position());
        writeFace(writer, 1, {0, 0, 1},
                  {lineLoop({{x, 0, 0}, {x + 2, 0, 0}, {x + 2, 2, 0}, {x, 2, 0}}),
                   lineLoop({{x + 0.5f, 0.5f, 0}, {x + 1.5f, 0.5f, 0}, {x + 1.5f, 1.5f, 0}, {x + 0.5f, 1.5f, 0}})});
        elements.push_back(writer.position());
        writer.element(12, nurbsElement(2, 4, 4, 4, 4, false, patchPoints(x), cubic, cubic), 0);
        elements.push_back(writer.position());
        writer.element(14, sphereElement(3, {x, 5, 0}, 1), 0);
        elements.push_back(writer.position());
        writer.element(16, cylinderElement(4, {x, 8, 0}, {1, 0, 0}, {0, 0, 1}, 1, 2, true), 0);
        elements.push_back(writer.position());
        writer.element(18, frustumElement(5, {x, 11, 0}, {1, 0, 0}, {0, 1, 0}, 1, {x, 11, 2}, {1, 0, 0}, {0, 1, 0}, 0, true), 0);
    }
    const std::vector<uint8_t> file = writer.terminator().bytes();

    const int samples = configuredSamples;
    Counts engineCounts, baselineCounts;
    auto engine = [&] {
        engineCounts = Counts();
        Parametrics::ElementDecoder decoder(file.data() + 8, file.data(), file.size());
        decoder.setVertexSink(installedVertex, &engineCounts);
        decoder.setNormalSink(installedNormal, &engineCounts);
        decoder.setTriangleSink(installedTriangle, &engineCounts);
        decoder.setSubdivisions(samples);
        Parametrics::ElementRecord record;
        for (uint64_t position : elements) {
            decoder.readRecord(position, record);
            Parametrics::decodeParametricElement(decoder, record);
            decoder.resetCounters();
        }
    };
    const PlainLeaf leaf{file};
    auto baseline = [&] {
        baselineCounts = Counts();
        Out out{baselineCounts, samples, installedVertex, installedNormal, installedTriangle};
        for (uint64_t position : elements)
            plainElement(leaf, position, out);
    };
    engine();
    baseline();
    std::printf("engine: %llu vertices, %llu triangles; baseline: %llu vertices, %llu triangles\n",
                static_cast<unsigned long long>(engineCounts.vertices), static_cast<unsigned long long>(engineCounts.triangles),
                static_cast<unsigned long long>(baselineCounts.vertices), static_cast<unsigned long long>(baselineCounts.triangles));
    if (engineCounts.vertices != baselineCounts.vertices || engineCounts.triangles != baselineCounts.triangles) {
        std::fprintf(stderr, "bench_parametric_elements: the two sides made different meshes\n");
        return 1;
    }
    benchratio::header("10,000 parametric elements decoded into counting sinks");
    benchratio::compare("decoder / hand generator and raw GLU", kEach * 5, engine, baseline);
    return 0;
}
