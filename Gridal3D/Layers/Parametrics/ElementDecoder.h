// What the leaf loader uses of the element decoder: the file header checks, the decoder's
// context with its three sinks and material mode, and the tessellation of one element record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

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
};

// x, y, z of a new vertex and its material word (the word itself, or its per-leaf slot).
using VertexSink = void (*)(void* context, float x, float y, float z, const uint32_t* materialWord);
// Indices counted from the element's first vertex.
using TriangleSink = void (*)(void* context, int32_t i0, int32_t i1, int32_t i2);
// The unit normal of the vertex given last.
using NormalSink = void (*)(void* context, float nx, float ny, float nz);

class ElementDecoder {
public:
    static constexpr int kCurveKinds = 24;

    // `recordArea` is the file start plus 8; `size` bounds every payload read.
    ElementDecoder(const uint8_t* recordArea, const uint8_t* fileStart, size_t size);

    void setVertexSink(VertexSink sink, void* context);
    void setTriangleSink(TriangleSink sink, void* context);
    void setNormalSink(NormalSink sink, void* context);
    void setSubdivisions(int32_t count);
    // With tree materials the vertex sink gets the payload's word itself; otherwise the word's
    // per-leaf slot, slots given 0, 1, 2... in order of first appearance.
    void setTreeMaterials(bool treeMaterials);
    void resetCounters();

    // What a tessellation hands on: each counts and calls its sink.
    void emitVertex(float x, float y, float z, uint32_t materialWord);
    void emitTriangle(int32_t i0, int32_t i1, int32_t i2);
    void emitNormal(float nx, float ny, float nz);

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
};

// Tessellates one element into the decoder's sinks: 1 when the element's kind has geometry.
// For now no kind does: every element answers 0 and leaves the sinks untouched.
int decodeParametricElement(ElementDecoder& decoder, const ElementRecord& record);

// The tessellation a leaf load uses; decodeParametricElement unless a caller chooses another.
using ElementTessellator = int (*)(ElementDecoder& decoder, const ElementRecord& record);

} // namespace Parametrics
