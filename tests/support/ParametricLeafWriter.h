// Writers of parametric leaf files for tests and fuzz seeds, and a stand-in tessellation that
// reads elements written by `triangleElement`: a leaf's walk, area test and batches can then be
// driven by files before any real element kind is decoded. Positions and offsets are written as
// given, so tests can also write lies.
#pragma once
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/LeafFile.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// The element kind the stand-in tessellation reads; any other kind gives no geometry.
constexpr uint8_t kTestElementKind = 2;

struct LeafVertex {
    float x, y, z;
    // (0, 0, 0): no normal from the tessellation.
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
};

// Payload of the stand-in element: material word, vertex count, per vertex position and normal,
// triangle count, three u32 indices per triangle.
struct TestElement {
    uint32_t material = 0xFF0000FFu;
    std::vector<LeafVertex> vertices;
    std::vector<std::array<uint32_t, 3>> triangles;
};

class LeafFileWriter {
public:
    static constexpr uint64_t kRecord = 20;

    explicit LeafFileWriter(const char* magic = "orPR", uint32_t version = 4)
    {
        m_header.assign(magic, magic + 4);
        put32(m_header, version);
    }

    // Position (from the record area) of the next record written.
    uint64_t position() const { return m_records.size(); }

    // A record as given; `payload` is an offset from the start of the file.
    LeafFileWriter& record(uint8_t kind, uint32_t objectId, uint64_t next, uint32_t payload)
    {
        put32(m_records, (objectId << 8) | kind);
        put32(m_records, static_cast<uint32_t>(next));
        put32(m_records, static_cast<uint32_t>(next >> 32));
        put32(m_records, payload);
        put32(m_records, 0);
        return *this;
    }
    // An object start whose elements are the next `elementCount` records.
    LeafFileWriter& object(uint32_t objectId, uint64_t elementCount)
    {
        return record(1, objectId, position() + kRecord * (elementCount + 1), 0);
    }
    // An element read next after itself, with a payload appended after the records.
    LeafFileWriter& element(uint8_t kind, const std::vector<uint8_t>& payload)
    {
        m_pending.push_back({position(), payload});
        return record(kind, 0, position() + kRecord, 0);
    }
    LeafFileWriter& element(const TestElement& element) { return this->element(kTestElementKind, encode(element)); }
    // An element whose children (loops, curve segments) are the next `childCount` records.
    LeafFileWriter& element(uint8_t kind, const std::vector<uint8_t>& payload, uint64_t childCount)
    {
        m_pending.push_back({position(), payload});
        return record(kind, 0, position() + kRecord * (childCount + 1), 0);
    }
    LeafFileWriter& terminator()
    {
        m_records.insert(m_records.end(), kRecord, 0);
        return *this;
    }

    // Header, records, then the payloads, each element's offset patched in.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out = m_header;
        out.insert(out.end(), m_records.begin(), m_records.end());
        for (const Pending& each : m_pending) {
            const uint32_t offset = static_cast<uint32_t>(out.size());
            std::memcpy(out.data() + m_header.size() + each.position + 12, &offset, 4);
            out.insert(out.end(), each.payload.begin(), each.payload.end());
        }
        return out;
    }
    std::string text() const
    {
        const std::vector<uint8_t> out = bytes();
        return std::string(out.begin(), out.end());
    }

    static std::vector<uint8_t> encode(const TestElement& element)
    {
        std::vector<uint8_t> out;
        put32(out, element.material);
        put32(out, static_cast<uint32_t>(element.vertices.size()));
        for (const LeafVertex& v : element.vertices) {
            for (float value : {v.x, v.y, v.z, v.nx, v.ny, v.nz})
                putFloat(out, value);
        }
        put32(out, static_cast<uint32_t>(element.triangles.size()));
        for (const auto& triangle : element.triangles) {
            for (uint32_t index : triangle)
                put32(out, index);
        }
        return out;
    }

    static void put32(std::vector<uint8_t>& out, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    static void putFloat(std::vector<uint8_t>& out, float value)
    {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        put32(out, word);
    }

private:
    struct Pending {
        uint64_t position;
        std::vector<uint8_t> payload;
    };
    std::vector<uint8_t> m_header;
    std::vector<uint8_t> m_records;
    std::vector<Pending> m_pending;
};

// Payloads of element kinds and curve segments, little-endian as stored.
class Payload {
public:
    Payload& u32(uint32_t value)
    {
        LeafFileWriter::put32(bytes, value);
        return *this;
    }
    Payload& u8(uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    Payload& reals(std::initializer_list<float> values)
    {
        for (float value : values)
            LeafFileWriter::putFloat(bytes, value);
        return *this;
    }
    Payload& reals(const std::vector<float>& values)
    {
        for (float value : values)
            LeafFileWriter::putFloat(bytes, value);
        return *this;
    }
    operator std::vector<uint8_t>() const { return bytes; }

    std::vector<uint8_t> bytes;
};

using Point3 = std::array<float, 3>;

inline std::vector<uint8_t> lineSegment(Point3 a, Point3 b)
{
    return Payload().reals({a[0], a[1], a[2], b[0], b[1], b[2]});
}
inline std::vector<uint8_t> arcSegment(Point3 centre, Point3 normal, Point3 major, float ratio, float start, float end)
{
    return Payload().reals({centre[0], centre[1], centre[2], normal[0], normal[1], normal[2], major[0], major[1], major[2],
                            ratio, start, end});
}
inline std::vector<uint8_t> polylineSegment(const std::vector<Point3>& points)
{
    Payload out;
    out.u32(static_cast<uint32_t>(points.size()));
    for (const Point3& p : points)
        out.reals({p[0], p[1], p[2]});
    return out;
}
// `points` hold 3 floats per control point, or 4 (x, y, z, w) when rational.
inline std::vector<uint8_t> splineSegment(uint32_t count, uint8_t order, bool rational, const std::vector<float>& points,
                                          const std::vector<float>& knots)
{
    return Payload().u32(count).u32(static_cast<uint32_t>(knots.size())).u32(0).u8(rational ? 1 : 0).u8(order).u8(0).u8(0)
        .reals(points).reals(knots);
}
inline std::vector<uint8_t> sphereElement(uint32_t id, Point3 c, float r, Point3 a = {1, 0, 0}, Point3 b = {0, 1, 0})
{
    return Payload().u32(id).reals({c[0], c[1], c[2], r, a[0], a[1], a[2], b[0], b[1], b[2]});
}
inline std::vector<uint8_t> cylinderElement(uint32_t id, Point3 c, Point3 x, Point3 d, float r, float h, bool caps)
{
    return Payload().u32(id).reals({c[0], c[1], c[2], x[0], x[1], x[2], d[0], d[1], d[2], r, h}).u32(caps ? 1 : 0);
}
inline std::vector<uint8_t> frustumElement(uint32_t id, Point3 c1, Point3 u1, Point3 v1, float r1, Point3 c2, Point3 u2,
                                           Point3 v2, float r2, bool caps)
{
    return Payload().u32(id).reals({c1[0], c1[1], c1[2], u1[0], u1[1], u1[2], v1[0], v1[1], v1[2], r1, c2[0], c2[1], c2[2],
                                    u2[0], u2[1], u2[2], v2[0], v2[1], v2[2], r2}).u32(caps ? 1 : 0);
}
// Control points row after row (u fastest), 3 or 4 floats each.
inline std::vector<uint8_t> nurbsElement(uint32_t id, int32_t nu, int32_t nv, uint8_t orderU, uint8_t orderV, bool rational,
                                         const std::vector<float>& points, const std::vector<float>& knotsU,
                                         const std::vector<float>& knotsV)
{
    return Payload().u32(id).u32(static_cast<uint32_t>(nu)).u32(static_cast<uint32_t>(nv))
        .u32(static_cast<uint32_t>(knotsU.size())).u32(static_cast<uint32_t>(knotsV.size())).u32(0)
        .u8(orderU).u8(orderV).u8(0).u8(rational ? 1 : 0).reals(points).reals(knotsU).reals(knotsV);
}

// A curve segment of a loop: its kind and data.
struct Segment {
    uint8_t kind;
    std::vector<uint8_t> data;
};
using Loop = std::vector<Segment>;

// An element of `kind` with its loops as children: each loop a kind-13 record followed by its
// segments.
inline LeafFileWriter& writeLoopElement(LeafFileWriter& writer, uint8_t kind, const std::vector<uint8_t>& payload,
                                        const std::vector<Loop>& loops)
{
    uint64_t children = 0;
    for (const Loop& loop : loops)
        children += 1 + loop.size();
    writer.element(kind, payload, children);
    for (const Loop& loop : loops) {
        writer.element(13, {}, loop.size());
        for (const Segment& segment : loop)
            writer.element(segment.kind, segment.data, 0);
    }
    return writer;
}

// A planar face (kind 2) with its loops as children.
inline LeafFileWriter& writeFace(LeafFileWriter& writer, uint32_t id, Point3 normal, const std::vector<Loop>& loops)
{
    return writeLoopElement(writer, 2, Payload().u32(id).reals({normal[0], normal[1], normal[2]}), loops);
}

// A swept element (kinds 9 and 10) whose children are its profile's segments.
inline LeafFileWriter& writeProfileElement(LeafFileWriter& writer, uint8_t kind, const std::vector<uint8_t>& payload,
                                           const Loop& profile)
{
    writer.element(kind, payload, profile.size());
    for (const Segment& segment : profile)
        writer.element(segment.kind, segment.data, 0);
    return writer;
}

inline std::vector<uint8_t> revolveElement(uint32_t id, Point3 origin, Point3 axis, float angle, bool caps)
{
    return Payload().u32(id).reals({origin[0], origin[1], origin[2], axis[0], axis[1], axis[2], angle}).u8(caps ? 1 : 0);
}
inline std::vector<uint8_t> extrudeElement(uint32_t id, bool caps, Point3 e)
{
    return Payload().u32(id).u8(caps ? 1 : 0).u8(0).u8(0).u8(0).reals({e[0], e[1], e[2]});
}
// A face on the cylinder through `origin` along `axis` (its length the unit of height), angle 0
// towards axis x reference, `reference` giving angle pi/2 and the radius.
inline std::vector<uint8_t> cylinderFaceElement(uint32_t id, Point3 origin, Point3 axis, Point3 reference)
{
    return Payload().u32(id).reals({origin[0], origin[1], origin[2], axis[0], axis[1], axis[2], reference[0], reference[1],
                                    reference[2]});
}
inline std::vector<uint8_t> torusElement(uint32_t id, Point3 centre, Point3 axis, Point3 direction, float minor, float major)
{
    return Payload().u32(id).reals({centre[0], centre[1], centre[2], axis[0], axis[1], axis[2], direction[0], direction[1],
                                    direction[2], minor, major});
}
inline std::vector<uint8_t> loftElement(uint32_t id, bool caps)
{
    return Payload().u32(id).u32(caps ? 1 : 0);
}
// A stored mesh; `indexCount` is written as given (it may lie about the indices that follow).
inline std::vector<uint8_t> meshElement(uint32_t id, uint32_t indexCount, const std::vector<Point3>& vertices,
                                        const std::vector<int32_t>& indices)
{
    Payload out;
    out.u32(id).u32(indexCount).u32(static_cast<uint32_t>(vertices.size()));
    for (const Point3& v : vertices)
        out.reals({v[0], v[1], v[2]});
    for (int32_t index : indices)
        out.u32(static_cast<uint32_t>(index));
    return out;
}

// A closed polygon as a loop of line segments.
inline Loop lineLoop(const std::vector<Point3>& corners)
{
    Loop loop;
    for (size_t i = 0; i < corners.size(); ++i)
        loop.push_back({3, lineSegment(corners[i], corners[(i + 1) % corners.size()])});
    return loop;
}

// A right triangle of legs `size` in the plane z = `z`, its corner at (x, y): area size^2 / 2.
inline TestElement triangleElement(float x, float y, float size, uint32_t material = 0xFF0000FFu, float z = 0.0f)
{
    TestElement element;
    element.material = material;
    element.vertices = {{x, y, z}, {x + size, y, z}, {x, y + size, z}};
    element.triangles = {{0, 1, 2}};
    return element;
}

// A square of side `size` as two triangles: area size^2.
inline TestElement squareElement(float x, float y, float size, uint32_t material = 0xFF0000FFu, float z = 0.0f)
{
    TestElement element;
    element.material = material;
    element.vertices = {{x, y, z}, {x + size, y, z}, {x + size, y + size, z}, {x, y + size, z}};
    element.triangles = {{0, 1, 2}, {0, 2, 3}};
    return element;
}

// The stand-in tessellation: reads a `TestElement` payload into the decoder's sinks, within the
// data; answers 1 for kTestElementKind.
inline int tessellateTestElement(Parametrics::ElementDecoder& decoder, const Parametrics::ElementRecord& record)
{
    if (record.kind != kTestElementKind)
        return 0;
    size_t at = record.payloadOffset;
    const uint8_t* file = decoder.fileStart();
    auto word = [&](uint32_t& value) {
        if (at > decoder.size() || decoder.size() - at < 4)
            return false;
        std::memcpy(&value, file + at, 4);
        at += 4;
        return true;
    };
    auto real = [&](float& value) {
        uint32_t bits;
        if (!word(bits))
            return false;
        std::memcpy(&value, &bits, 4);
        return true;
    };
    uint32_t material, vertexCount, triangleCount;
    if (!word(material) || !word(vertexCount))
        return 1;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        float v[6];
        for (float& value : v) {
            if (!real(value))
                return 1;
        }
        decoder.emitVertex(v[0], v[1], v[2], material);
        if (v[3] != 0.0f || v[4] != 0.0f || v[5] != 0.0f)
            decoder.emitNormal(v[3], v[4], v[5]);
    }
    if (!word(triangleCount))
        return 1;
    for (uint32_t i = 0; i < triangleCount; ++i) {
        uint32_t t[3];
        if (!word(t[0]) || !word(t[1]) || !word(t[2]))
            return 1;
        decoder.emitTriangle(static_cast<int32_t>(t[0]), static_cast<int32_t>(t[1]), static_cast<int32_t>(t[2]));
    }
    return 1;
}

// Feeds one element through the walk's own sinks, as the element decoder does, and finishes it.
inline void feedElement(Parametrics::LeafBuilder& walker, const TestElement& element)
{
    walker.beginElement();
    for (const LeafVertex& v : element.vertices) {
        Parametrics::LeafBuilder::vertexSink(&walker, v.x, v.y, v.z, &element.material);
        if (v.nx != 0.0f || v.ny != 0.0f || v.nz != 0.0f)
            Parametrics::LeafBuilder::normalSink(&walker, v.nx, v.ny, v.nz);
    }
    for (const auto& t : element.triangles)
        Parametrics::LeafBuilder::triangleSink(&walker, static_cast<int32_t>(t[0]), static_cast<int32_t>(t[1]),
                                               static_cast<int32_t>(t[2]));
    walker.finishElement();
}

// A leaf of object 1, a square on the left, and object 2, one on the right, in clip space at
// depth -0.5, of the given material words (red and green in a per-leaf table by default).
inline std::vector<uint8_t> twoSquareObjects(uint32_t left = 0xFF0000FFu, uint32_t right = 0xFF00FF00u)
{
    LeafFileWriter file;
    file.object(1, 1)
        .element(squareElement(-0.9f, -0.4f, 0.8f, left, -0.5f))
        .object(2, 1)
        .element(squareElement(0.1f, -0.4f, 0.8f, right, -0.5f))
        .terminator();
    return file.bytes();
}

} // namespace testsupport
