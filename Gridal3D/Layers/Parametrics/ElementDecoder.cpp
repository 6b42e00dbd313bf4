/*
 * Checks the file header, reads records and payloads out of a byte buffer with bounds checks, and
 * passes finished geometry on to callbacks. A record gives a kind, a link to another record and a
 * payload offset; payload turns that offset into a pointer. Vertices, normals and triangles leave
 * through the sinks, which receive the context set with them, while counters keep the totals. The
 * material word chosen by selectMaterial goes out with the vertices that follow, so it has to be
 * selected before they are emitted.
 */
#include "Parametrics/ElementDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Parametrics {

namespace {

// Assembles the word lowest byte first, whatever the host's byte order or the pointer's alignment.
// The casts come before the shifts because a high byte shifted by 24 would not fit a signed int.
uint32_t wordAt(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool hasMagic(const uint8_t* bytes)
{
    return std::memcmp(bytes, "orPR", 4) == 0;
}

// Narrow output: wide output on a standard output already written narrow is dropped.
void reportVersionFailure()
{
    std::fputs("Parametric file version check failed.\n", stdout);
    std::fflush(stdout);
}

} // namespace

// Accepts versions 3 and 4. A null or short buffer fails without the message; a wrong magic or
// version prints it.
bool checkFileVersion(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 8)
        return false;
    const uint32_t version = wordAt(bytes + 4);
    if (hasMagic(bytes) && (version == 3 || version == 4))
        return true;
    reportVersionFailure();
    return false;
}

// Returns whatever version follows the magic, supported or not. The 64-bit result keeps -1
// distinct from a stored 0xFFFFFFFF, which comes back as 4294967295.
int64_t readFileVersion(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 8)
        return -1;
    if (hasMagic(bytes))
        return wordAt(bytes + 4);
    reportVersionFailure();
    return -1;
}

// Keeps the pointers without copying, so the buffer must outlive the decoder.
ElementDecoder::ElementDecoder(const uint8_t* recordArea, const uint8_t* fileStart, size_t size)
    : m_recordArea(recordArea), m_fileStart(fileStart), m_size(size)
{
    setSubdivisions(16);
}

// Installing a sink restarts its counter.
void ElementDecoder::setVertexSink(VertexSink sink, void* context)
{
    m_vertexSink = sink;
    m_vertexContext = context;
    m_vertexCount = 0;
}

void ElementDecoder::setTriangleSink(TriangleSink sink, void* context)
{
    m_triangleSink = sink;
    m_triangleContext = context;
    m_triangleCount = 0;
}

void ElementDecoder::setNormalSink(NormalSink sink, void* context)
{
    m_normalSink = sink;
    m_normalContext = context;
    m_normalCount = 0;
}

void ElementDecoder::setSubdivisions(int32_t count)
{
    const int32_t clamped = std::clamp(count, kMinSubdivisions, kMaxSubdivisions);
    for (int32_t& each : m_subdivisions)
        each = clamped;
}

bool ElementDecoder::readRecord(uint64_t position, ElementRecord& out) const
{
    // The record area is taken to be 8 bytes shorter than the file. Comparing by subtraction below
    // avoids the wrap that position + kRecordSize could have.
    const uint64_t area = m_size >= 8 ? m_size - 8 : 0;
    if (!m_recordArea || position > area || area - position < kRecordSize)
        return false;
    const uint8_t* record = m_recordArea + position;
    const uint64_t link = static_cast<uint64_t>(wordAt(record + 4)) | static_cast<uint64_t>(wordAt(record + 8)) << 32;
    out.kind = record[0];
    out.payloadOffset = wordAt(record + 12);
    out.position = position;
    // Rounded down to a record boundary. The target is not checked here; a caller following it
    // must do that, as collectLoopSegments does.
    out.link = link / kRecordSize * kRecordSize;
    return true;
}

// Offsets count from the start of the file, not from the record area. Returns null when the range
// does not fit.
const uint8_t* ElementDecoder::payload(uint64_t offset, uint64_t bytes) const
{
    if (!m_fileStart || offset > m_size || m_size - offset < bytes)
        return nullptr;
    return m_fileStart + offset;
}

void ElementDecoder::selectMaterial(uint32_t materialWord)
{
    m_currentWord = materialWord;
    // Without tree materials, words are renumbered in order of first appearance: from an empty
    // map, 70, 12, 70 become 0, 1, 0.
    if (!m_treeMaterials) {
        // try_emplace makes no node for a word already in the map (emplace would, every element).
        const auto inserted =
            m_materials.try_emplace(static_cast<int32_t>(materialWord), static_cast<int32_t>(m_materials.size()));
        m_currentWord = static_cast<uint32_t>(inserted.first->second);
    }
}

void ElementDecoder::setTreeMaterials(bool treeMaterials)
{
    m_treeMaterials = treeMaterials;
}

// Leaves the sinks and the material numbering in place.
void ElementDecoder::resetCounters()
{
    m_vertexCount = 0;
    m_triangleCount = 0;
    m_normalCount = 0;
}

// Sends each position before its normal. normals may be null, otherwise it must hold count
// entries. The counters advance even when no sink is set.
void ElementDecoder::emitVertices(const Vec3* positions, const Vec3* normals, size_t count)
{
    // The sinks held in locals and the counters added once: no sink sees the decoder.
    const VertexSink vertexSink = m_vertexSink;
    void* const vertexContext = m_vertexContext;
    const NormalSink normalSink = normals ? m_normalSink : nullptr;
    void* const normalContext = m_normalContext;
    const uint32_t* const word = &m_currentWord;
    for (size_t i = 0; i < count; ++i) {
        const Vec3& p = positions[i];
        if (vertexSink)
            vertexSink(vertexContext, p.x, p.y, p.z, word);
        if (normalSink)
            normalSink(normalContext, normals[i].x, normals[i].y, normals[i].z);
    }
    m_vertexCount += static_cast<int32_t>(count);
    if (normals)
        m_normalCount += static_cast<int32_t>(count);
}

// Corners are relative to base: with base 100, corners 0, 1, 2 go out as 100, 101, 102.
void ElementDecoder::emitTriangles(const uint32_t* corners, size_t triangles, int32_t base)
{
    const TriangleSink sink = m_triangleSink;
    void* const context = m_triangleContext;
    if (sink) {
        for (size_t t = 0; t < triangles; ++t) {
            const uint32_t* c = corners + 3 * t;
            sink(context, base + static_cast<int32_t>(c[0]), base + static_cast<int32_t>(c[1]),
                 base + static_cast<int32_t>(c[2]));
        }
    }
    m_triangleCount += static_cast<int32_t>(triangles);
}

} // namespace Parametrics
