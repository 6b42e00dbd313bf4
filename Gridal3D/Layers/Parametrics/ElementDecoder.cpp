#include "Parametrics/ElementDecoder.h"

#include <cstdio>
#include <cstring>

namespace Parametrics {

namespace {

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

int64_t readFileVersion(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 8)
        return -1;
    if (hasMagic(bytes))
        return wordAt(bytes + 4);
    reportVersionFailure();
    return -1;
}

ElementDecoder::ElementDecoder(const uint8_t* recordArea, const uint8_t* fileStart, size_t size)
    : m_recordArea(recordArea), m_fileStart(fileStart), m_size(size)
{
    setSubdivisions(16);
}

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
    for (int32_t& each : m_subdivisions)
        each = count;
}

void ElementDecoder::setTreeMaterials(bool treeMaterials)
{
    m_treeMaterials = treeMaterials;
}

void ElementDecoder::resetCounters()
{
    m_vertexCount = 0;
    m_triangleCount = 0;
    m_normalCount = 0;
}

void ElementDecoder::emitVertex(float x, float y, float z, uint32_t materialWord)
{
    uint32_t word = materialWord;
    if (!m_treeMaterials) {
        const auto inserted =
            m_materials.emplace(static_cast<int32_t>(materialWord), static_cast<int32_t>(m_materials.size()));
        word = static_cast<uint32_t>(inserted.first->second);
    }
    ++m_vertexCount;
    if (m_vertexSink)
        m_vertexSink(m_vertexContext, x, y, z, &word);
}

void ElementDecoder::emitTriangle(int32_t i0, int32_t i1, int32_t i2)
{
    ++m_triangleCount;
    if (m_triangleSink)
        m_triangleSink(m_triangleContext, i0, i1, i2);
}

void ElementDecoder::emitNormal(float nx, float ny, float nz)
{
    ++m_normalCount;
    if (m_normalSink)
        m_normalSink(m_normalContext, nx, ny, nz);
}

int decodeParametricElement(ElementDecoder&, const ElementRecord&)
{
    return 0;
}

} // namespace Parametrics
