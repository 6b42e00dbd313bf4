// What the leaf loader uses of the element decoder: the file header checks, the decoder's
// context with its three sinks and material mode, and the tessellation of one element record.
#pragma once
#include "Foundation/Vector.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Parametrics {

// True for at least 8 bytes starting "orPR" with version 3 or 4. A short buffer answers false
// quietly; any other failure prints "Parametric file version check failed.".
bool checkFileVersion(const uint8_t* bytes, size_t size);
// The version word of a file starting "orPR"; -1 (after the same message) otherwise, and -1
// quietly for fewer than 8 bytes.
int64_t readFileVersion(const uint8_t* bytes, size_t size);

// One 20-byte record of a leaf file as the walk read it.
struct ElementRecord {
    uint8_t kind = 0;
    // Offset of the element's payload from the start of the file; its first word is the material word.
    uint32_t payloadOffset = 0;
    // Offsets from the record area of this record and of the first record after its subtree
    // (rounded down to whole records); its children (loops, curve segments) lie between.
    uint64_t position = 0;
    uint64_t link = 0;
};

using Vec3 = Foundation::Vector3<float>;

// x, y, z of a new vertex and its material word (the word itself, or its per-leaf slot).
using VertexSink = void (*)(void* context, float x, float y, float z, const uint32_t* materialWord);
// Indices counted from the element's first vertex.
using TriangleSink = void (*)(void* context, int32_t i0, int32_t i1, int32_t i2);
// The unit normal of the vertex given last.
using NormalSink = void (*)(void* context, float nx, float ny, float nz);

class ElementDecoder {
public:
    static constexpr int kCurveKinds = 24;
    static constexpr uint64_t kRecordSize = 20;
    // Sample counts below 2 would divide by zero; above 256 no element fits 16-bit indices anyway.
    static constexpr int32_t kMinSubdivisions = 2;
    static constexpr int32_t kMaxSubdivisions = 256;
    // An element's vertices are indexed with 16 bits by the leaf.
    static constexpr size_t kMaxElementVertices = 65535;

    // `recordArea` is the file start plus 8; `size` bounds every payload read.
    ElementDecoder(const uint8_t* recordArea, const uint8_t* fileStart, size_t size);

    void setVertexSink(VertexSink sink, void* context);
    void setTriangleSink(TriangleSink sink, void* context);
    void setNormalSink(NormalSink sink, void* context);
    // Clamped to [kMinSubdivisions, kMaxSubdivisions].
    void setSubdivisions(int32_t count);
    // With tree materials the vertex sink gets the payload's word itself; otherwise the word's
    // per-leaf slot, slots given 0, 1, 2... in order of first appearance.
    void setTreeMaterials(bool treeMaterials);
    void resetCounters();

    // The record at `position` (from the record area), when all 20 bytes lie inside the file.
    bool readRecord(uint64_t position, ElementRecord& out) const;
    // The payload bytes [offset, offset + bytes) when they lie inside the file, else null.
    const uint8_t* payload(uint64_t offset, uint64_t bytes) const;
    // Bytes of the file from `offset` on (0 past its end).
    uint64_t bytesFrom(uint64_t offset) const { return offset < m_size ? m_size - offset : 0; }

    // Selects the material word of the element's vertices: the word itself with tree materials,
    // else its per-leaf slot (given on first appearance).
    void selectMaterial(uint32_t materialWord);
    uint32_t currentMaterial() const { return m_currentWord; }

    // What a tessellation hands on: each counts and calls its sink.
    // Inline: a mesh hands on every vertex, normal and triangle through them.
    void emitVertex(float x, float y, float z)
    {
        ++m_vertexCount;
        if (m_vertexSink)
            m_vertexSink(m_vertexContext, x, y, z, &m_currentWord);
    }
    void emitVertex(float x, float y, float z, uint32_t materialWord)
    {
        selectMaterial(materialWord);
        emitVertex(x, y, z);
    }
    void emitTriangle(int32_t i0, int32_t i1, int32_t i2)
    {
        ++m_triangleCount;
        if (m_triangleSink)
            m_triangleSink(m_triangleContext, i0, i1, i2);
    }
    void emitNormal(float nx, float ny, float nz)
    {
        ++m_normalCount;
        if (m_normalSink)
            m_normalSink(m_normalContext, nx, ny, nz);
    }
    // A whole mesh's vertices (each followed by its normal when `normals` is given) and its
    // triangles, indices counted from its first vertex: what the calls above do one by one.
    void emitVertices(const Vec3* positions, const Vec3* normals, size_t count);
    void emitTriangles(const uint32_t* corners, size_t triangles, int32_t base);

    // Streams one mesh straight to the sinks, each vertex followed by its normal, triangles
    // numbered from the mesh's first vertex; the counters are added when it ends. For builders
    // whose values are already known finite and whose indices they make themselves: nothing is
    // staged or checked on the way. The sinks are held in locals, absent ones as no-ops.
    class Stream {
    public:
        explicit Stream(ElementDecoder& decoder)
            : m_decoder(decoder),
              m_vertexSink(decoder.m_vertexSink ? decoder.m_vertexSink : &noVertex),
              m_vertexContext(decoder.m_vertexContext),
              m_normalSink(decoder.m_normalSink ? decoder.m_normalSink : &noNormal),
              m_normalContext(decoder.m_normalContext),
              m_triangleSink(decoder.m_triangleSink ? decoder.m_triangleSink : &noTriangle),
              m_triangleContext(decoder.m_triangleContext),
              m_word(&decoder.m_currentWord),
              m_base(decoder.m_vertexCount)
        {
        }
        ~Stream()
        {
            m_decoder.m_vertexCount += m_vertices;
            m_decoder.m_normalCount += m_vertices;
            m_decoder.m_triangleCount += m_triangles;
        }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        void add(const Vec3& position, const Vec3& normal)
        {
            m_vertexSink(m_vertexContext, position.x, position.y, position.z, m_word);
            m_normalSink(m_normalContext, normal.x, normal.y, normal.z);
            ++m_vertices;
        }
        void triangle(uint32_t a, uint32_t b, uint32_t c)
        {
            m_triangleSink(m_triangleContext, m_base + static_cast<int32_t>(a), m_base + static_cast<int32_t>(b),
                           m_base + static_cast<int32_t>(c));
            ++m_triangles;
        }
        // Vertices handed on so far: the number the next one gets within the mesh.
        uint32_t size() const { return static_cast<uint32_t>(m_vertices); }

    private:
        static void noVertex(void*, float, float, float, const uint32_t*) {}
        static void noNormal(void*, float, float, float) {}
        static void noTriangle(void*, int32_t, int32_t, int32_t) {}

        ElementDecoder& m_decoder;
        const VertexSink m_vertexSink;
        void* const m_vertexContext;
        const NormalSink m_normalSink;
        void* const m_normalContext;
        const TriangleSink m_triangleSink;
        void* const m_triangleContext;
        const uint32_t* const m_word;
        const int32_t m_base;
        int32_t m_vertices = 0;
        int32_t m_triangles = 0;
    };

    // Material word (as a signed number) to per-leaf slot.
    const std::map<int32_t, int32_t>& materialMap() const { return m_materials; }

    const uint8_t* recordArea() const { return m_recordArea; }
    const uint8_t* fileStart() const { return m_fileStart; }
    size_t size() const { return m_size; }
    int32_t subdivisions(int kind) const { return m_subdivisions[kind]; }
    bool treeMaterials() const { return m_treeMaterials; }
    int32_t vertexCount() const { return m_vertexCount; }
    int32_t triangleCount() const { return m_triangleCount; }
    int32_t normalCount() const { return m_normalCount; }

private:
    const uint8_t* m_recordArea;
    const uint8_t* m_fileStart;
    size_t m_size;
    int32_t m_subdivisions[kCurveKinds];
    bool m_treeMaterials = false;
    std::map<int32_t, int32_t> m_materials;

    VertexSink m_vertexSink = nullptr;
    void* m_vertexContext = nullptr;
    TriangleSink m_triangleSink = nullptr;
    void* m_triangleContext = nullptr;
    NormalSink m_normalSink = nullptr;
    void* m_normalContext = nullptr;

    int32_t m_vertexCount = 0;
    int32_t m_triangleCount = 0;
    int32_t m_normalCount = 0;
    uint32_t m_currentWord = 0;
};

// Tessellates one element into the decoder's sinks: 1 for the kinds with a builder (2, 5, 9, 10,
// 12, 14, 15, 16, 18, 19, 20), 0 with no output for every other kind. An element whose payload, counts or links do
// not fit the file, that holds a non-finite number or that would pass 16-bit indices emits
// nothing (and still answers 1).
int decodeParametricElement(ElementDecoder& decoder, const ElementRecord& record);

// ---- Curves and outlines --------------------------------------------------------------------

struct OutlineSegment {
    int32_t type;
    // 1 for arcs and splines, 0 for lines and polylines.
    int32_t curved;
    // [first, end) in the outline's points.
    int32_t first;
    int32_t end;
};

// A loop or profile flattened: segments are appended as met, their points not joined.
struct ParametricOutline {
    std::vector<OutlineSegment> segments;
    std::vector<Vec3> points;
};

// A curve segment's kind and its data, `bytes` of which lie inside the file.
struct SegmentRef {
    int32_t type;
    const uint8_t* data;
    uint64_t bytes;
};

// The largest rational curve (in control points) evaluated.
constexpr int32_t kMaxRationalControlPoints = 1024;

// B-spline basis value of control point i of order k at u, `span` the largest index with
// knots[span] <= u. Computed level by level (no recursion); `knots` must hold i + k + 1 values.
float basisValue(float u, int32_t i, int32_t k, const float* knots, int32_t span);
// Basis values N(j) of order k (at most 255) for j = span - k + 1 .. span into values[0 .. k - 1],
// by the Cox-de Boor recursion taken level by level, so an order costs k^2 steps, not 2^k; terms
// over an empty knot span are dropped. Reads knots[span - k + 1 .. span + k] (below 0: absent).
void basisWindow(float u, int32_t k, const float* knots, int32_t span, float* values);
// The span of u among the first n knots (0 when none is <= u).
int32_t findSpan(float u, int32_t n, const float* knots);
// Point of a B-spline curve of n control points of 3 (`evaluateCurvePoint`) or 4 floats.
// The knots must hold n + k values; order k must lie in [1, n].
void evaluateCurvePoint(float out[3], float t, int32_t count, int32_t order, const float* controlPoints,
                        const float* knots);
void evaluateCurvePoint4(float out[4], float t, int32_t count, int32_t order, const float* controlPoints,
                         const float* knots);
// Point of a rational curve of n control points (x, y, z, w), not pre-multiplied by w; a zero
// weighted sum divides by 1. More than kMaxRationalControlPoints gives (0, 0, 0).
void evaluateRationalCurvePoint(Vec3& out, float u, int32_t n, int32_t k, const float* controlPoints4,
                                const float* knots);
// Appends `count` samples of a spline segment (2 for two control points); false (nothing
// appended) when the record does not fit `bytes`, its order or knot count are impossible or a
// rational curve has too many control points.
bool sampleCurve(std::vector<Vec3>& out, const uint8_t* data, uint64_t bytes, int32_t count);
// Appends the samples of an elliptic arc (48 bytes of data); answers whether it is a full turn.
bool sampleEllipticArc(const uint8_t* data, std::vector<Vec3>& out, int32_t count);
// Gathers the segments of the records in [first, end): groups (8) are descended, other kinds
// skipped with their subtree. False when a record or link leaves [first, end) or does not move
// forward, or a segment's data does not fit the file.
bool collectLoopSegments(const ElementDecoder& decoder, uint64_t first, uint64_t end, std::vector<SegmentRef>& out);
// Appends each gathered segment to the outline; false when one of them cannot be read or the
// points pass what one element may emit (kMaxElementVertices, also over all outlines).
bool buildOutline(const ElementDecoder& decoder, const std::vector<SegmentRef>& segments, ParametricOutline& out);
// collectLoopSegments and buildOutline over the records in [first, end).
bool buildOutlineFromEntries(const ElementDecoder& decoder, uint64_t first, uint64_t end, ParametricOutline& out);
bool buildOutlines(const ElementDecoder& decoder, const std::vector<std::vector<SegmentRef>>& loops,
                   std::vector<ParametricOutline>& outlines);
// Area-weighted per-vertex normals of a triangle list; unreferenced vertices keep (0, 0, 0).
void computeVertexNormals(const std::vector<Vec3>& positions, const std::vector<uint32_t>& triangleIndices,
                          std::vector<Vec3>& normals);
// Unit normal of a closed polygon by a fan from its first point; `out` untouched when degenerate.
void polygonNormal(const std::vector<Vec3>& points, Vec3& out);
// Index of the polygon of largest absolute area (the first of equal ones; 0 for none).
size_t largestLoopIndex(const std::vector<std::vector<Foundation::Vector2<float>>>& loops);
float determinant4(const float m[16]);
// out = m^-1 and true; out all zero and false when the determinant is 0 or not finite.
bool invertMatrix4(float out[16], const float m[16]);

// ---- Curved faces -------------------------------------------------------------------------

using Vec2 = Foundation::Vector2<float>;

// A cylinder face's loop as (angle around the axis, height) pairs appended to `out`, the angle
// running on past +-pi without jumps; `toLocal` is column-major. Answers the turns accumulated
// from `startTurns` (a multiple of 2 pi; 0 for a loop that does not go around the axis).
float unrollLoop(const ParametricOutline& loop, std::vector<Vec2>& out, const float toLocal[16], float startTurns);
// The signed total change of the angle around the axis along the closed loop.
float loopWindingAngle(const ParametricOutline& loop, const float toLocal[16]);

// A torus face's frame: centre T, axis A, direction B of angle u = pi/2, tube radius a and
// radius b of the tube's middle circle.
struct TorusData {
    Vec3 centre;
    Vec3 axis;
    Vec3 direction;
    float minor = 0.0f;
    float major = 0.0f;
};
// Appends the outline's points as (u, v) angles unwrapped by `wind` {wu, wv}, which it updates
// to the loop's total turns.
void appendTorusParameterPoints(std::vector<Vec2>& out, const ParametricOutline& outline, const float toLocal[16],
                                const TorusData& data, float wind[2]);
// The face's outlines as parameter loops (the whole angle domain for none); false for radii
// that are not finite or not 0 <= a < b, a singular frame, or a loop around the tube without
// a partner. May reverse the second outline in place.
bool torusFaceToParameterLoops(const float frame[16], const TorusData& data, std::vector<ParametricOutline>& outlines,
                               std::vector<std::vector<Vec2>>& out);

} // namespace Parametrics

// ---- Tessellation sinks over the GLU tessellator ---------------------------------------------

namespace Orvex {

class tessBase {
public:
    struct IndxVertex {
        Parametrics::Vec3 position;
        int32_t index;
    };
    static constexpr int32_t kBlock = 64;

    tessBase();
    virtual ~tessBase();
    tessBase(const tessBase&) = delete;
    tessBase& operator=(const tessBase&) = delete;

    virtual void addVertex(const Parametrics::Vec3& position);

    static constexpr int kWindingNonzero = 1;
    static constexpr int kWindingAbsAtLeastTwo = 4;
    // Starts a polygon on the own tessellator with `normal`, `boundaryOnly` and a winding rule.
    void beginPolygon(const Parametrics::Vec3& normal, bool boundaryOnly, int windingRule = kWindingNonzero);
    void beginContour();
    void endContour();
    void endPolygon();

    // A new vertex of the pool, numbered in order of creation; blocks of 64 never move.
    IndxVertex* poolVertex();
    int32_t vertexCount() const { return m_nextIndex; }
    const IndxVertex& vertexAt(int32_t index) const { return m_blocks[index / kBlock][index % kBlock]; }
    // Set when GLU reported an error for a polygon of this tessellator.
    bool failed() const { return m_error; }

protected:
    virtual void onBegin(unsigned int type) = 0;
    virtual void onVertex(IndxVertex* vertex) = 0;
    virtual void onEnd() = 0;

    void* m_tess;

private:
    static void Error(unsigned int, void* self);
    static void Begin(unsigned int type, void* self);
    static void Vertex(void* vertex, void* self);
    static void Combine(double* coords, void** neighbours, float* weights, void** out, void* self);
    static void End(void* self);

    std::vector<std::unique_ptr<IndxVertex[]>> m_blocks;
    int32_t m_blockUsed = kBlock;
    int32_t m_nextIndex = 0;
    bool m_error = false;
    // A polygon begun on GLU and not yet ended.
    bool m_open = false;
};

// Collects GLU's output as a flat triangle list of pool vertices.
class complexTess : public tessBase {
public:
    unsigned int primitiveType = 0;
    std::vector<IndxVertex*> primitive;
    // Three per triangle, in the order produced.
    std::vector<IndxVertex*> triangles;

protected:
    void onBegin(unsigned int type) override;
    void onVertex(IndxVertex* vertex) override;
    void onEnd() override;
};

// Forwards the boundary contours of its polygon into the target's open polygon.
class holesTess : public tessBase {
public:
    explicit holesTess(tessBase& target) : m_target(target) {}

protected:
    void onBegin(unsigned int type) override;
    void onVertex(IndxVertex* vertex) override;
    void onEnd() override;

private:
    tessBase& m_target;
};

} // namespace Orvex

namespace Parametrics {

// One planar contour through the sink's tessellator (nonzero winding, triangles).
void tessellateContour(const Vec3* points, int32_t count, const Vec3& normal, Orvex::complexTess& sink);

// The tessellation a leaf load uses; decodeParametricElement unless a caller chooses another.
using ElementTessellator = int (*)(ElementDecoder& decoder, const ElementRecord& record);

} // namespace Parametrics
