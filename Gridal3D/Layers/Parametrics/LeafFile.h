// The load step of one parametric leaf file: the record walk over objects and elements, the
// per-element step after tessellation (batch split, area test, smooth normals, leaf box, object
// end) and the per-leaf material table. Runs on a decompress thread and touches nothing shared.
#pragma once
#include "Parametrics/ElementDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Parametrics {

struct ParametricVertex {
    uint32_t material;
    // Bytes x, y, z, 0; 0 while the vertex has no normal.
    uint32_t normal;
    float x, y, z;
};
static_assert(sizeof(ParametricVertex) == 20, "the vertex layout the parametric shader reads");

// One mesh of at most 65535 vertices, indexed with 16 bits.
struct ElementBatch {
    static constexpr size_t kMaxVertices = 65535;

    std::vector<ParametricVertex> vertices;
    std::vector<uint16_t> indices;
    // Pick id per vertex: object id in the low 24 bits, owner in the high 8.
    std::vector<uint32_t> ids;
};

// The index range [firstIndex, endIndex) of one object in one batch.
struct ObjectRange {
    int32_t objectId;
    int32_t batchIndex;
    uint32_t firstIndex;
    uint32_t endIndex;
};

struct ObjectBox {
    float min[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    float max[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
};

// 256 x 256 RGBA texels, row-major: slot s is column s, rows 0 to 5.
struct LeafMaterialTable {
    static constexpr int kSide = 256;
    static constexpr size_t kBytes = kSide * kSide * 4;

    std::vector<uint8_t> texels;
};

// The element being tessellated.
struct ElementBuilder {
    std::vector<ParametricVertex> vertices;
    // Counted from the element's first vertex.
    std::vector<int32_t> indices;
    std::vector<uint32_t> ids;
    // Area of the triangles since the last kept element: a dropped element's area carries over.
    float area = 0.0f;
    uint32_t pickId = 0xFFFFFFFFu;
};

// What a load produces, kept until activation.
struct LeafContent {
    static constexpr double kEmptyMin = 3.4028234663852886e38;

    std::vector<ElementBatch> batches;
    std::vector<ObjectRange> objects;
    // One per object entry, filled at activation.
    std::vector<ObjectBox> objectBoxes;
    // min x, y, z, max x, y, z of every tessellated triangle.
    double leafBox[6] = {kEmptyMin, kEmptyMin, kEmptyMin, -kEmptyMin, -kEmptyMin, -kEmptyMin};
    // Only without tree materials.
    LeafMaterialTable materialTable;
};

struct LeafSettings {
    int32_t ownerId = 0;
    float minArea = 0.0f;
    int32_t subdivisions = 16;
    bool treeMaterials = false;
};

// Packs a unit normal as bytes x, y, z, 0 (each the integer part of n x 127 + 128); the zero
// vector packs to 128, 128, 128.
uint32_t packNormal(double nx, double ny, double nz);

// The walk's state and the steps it takes per record. The sinks take the builder's owner (this
// object) as their context, so tests can feed known triangles through them.
class LeafBuilder {
public:
    LeafBuilder(const LeafSettings& settings, LeafContent& content);

    static void vertexSink(void* context, float x, float y, float z, const uint32_t* materialWord);
    static void triangleSink(void* context, int32_t i0, int32_t i1, int32_t i2);
    static void normalSink(void* context, float nx, float ny, float nz);

    // An object start whose elements end before the record at `endPosition`.
    void startObject(int32_t objectId, uint64_t endPosition);
    // Sets the builder's pick id for the element about to be tessellated.
    void beginElement();
    // After the element's tessellation: split, area test, normals, box; clears the builder.
    void finishElement();
    // The object end test for the record at `nextPosition`: false when reading stops.
    bool continueAt(uint64_t nextPosition);

    ElementBuilder& builder() { return m_builder; }
    int32_t currentObject() const { return m_currentObject; }

private:
    void smoothNormals();
    void splitBatch();

    LeafSettings m_settings;
    LeafContent& m_content;
    ElementBuilder m_builder;
    int32_t m_currentObject = -1;
    uint64_t m_objectEnd = UINT64_MAX;
    float m_objectArea = 0.0f;
    // The builder's area before the current element: an element dropped whole gives it back.
    float m_areaBefore = 0.0f;
};

// The whole load step over a file: false when the header is wrong or a record position or
// payload offset leads outside the data or not forward.
bool decodeLeaf(const uint8_t* bytes, size_t size, const LeafSettings& settings, LeafContent& content,
                ElementTessellator tessellate = decodeParametricElement);

} // namespace Parametrics
