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

} // namespace testsupport
