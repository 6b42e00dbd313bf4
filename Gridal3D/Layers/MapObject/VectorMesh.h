// Base of the meshes the vector generators build: a mesh whose parts share the generator's
// texture, placed at the entity origin, keeping each part's vertex and index arrays on the
// CPU. The arrays are what the device buffers are made from, and the line and polygon
// meshes test rays against them, so picking needs no read-back from the device.
#pragma once
#include "Foundation/Vector.h"
#include "MapObject/VertexTree.h"
#include "Render/RenderableMesh.h"

#include <cstdint>
#include <vector>

namespace MapObject {

// Line vertex: texture coordinates as integers (scaled by the part's texture matrix), then
// the position relative to the entity origin.
struct LineVertex {
    int16_t u, v;
    float x, y, z;
};
static_assert(sizeof(LineVertex) == 16, "line vertices are 16 bytes");

// Circle and polygon vertex.
struct TexturedVertex {
    float u, v, x, y, z;
};
static_assert(sizeof(TexturedVertex) == 20, "textured vertices are 20 bytes");

class VectorMesh : public Render::RenderableMesh {
public:
    // The arrays of one part, in the order of `parts`. The part's buffer ids stay 0 until
    // the drawing layer creates the device buffers from these arrays on the render thread.
    struct PartArrays {
        std::vector<uint8_t> vertexBytes;
        std::vector<uint16_t> indices;
        size_t vertexSize = 0;
    };

    // The parts refer to their generator's texture, which outlives the mesh: only buffers go.
    void releaseDeviceObjects() override;

    void setBounds(const Box3d& box);
    // The model matrix: a translation to the entity origin.
    void setOrigin(const Foundation::Vector3d& entityOrigin);

    template <class Vertex>
    static PartArrays makeArrays(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices)
    {
        PartArrays arrays;
        const auto* bytes = reinterpret_cast<const uint8_t*>(vertices.data());
        arrays.vertexBytes.assign(bytes, bytes + vertices.size() * sizeof(Vertex));
        arrays.indices = indices;
        arrays.vertexSize = sizeof(Vertex);
        return arrays;
    }

    template <class Vertex>
    void addPart(const Render::MeshPart& part, const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices)
    {
        parts.push_back(part);
        partArrays.push_back(makeArrays(vertices, indices));
    }

    std::vector<PartArrays> partArrays;
    int64_t id = 0;
    Foundation::Vector3d origin;
    // The composite that owns the mesh.
    int ownerId = 0;

protected:
    // Nearest hit of the ray (origin relative to the mesh) against the indexed triangles whose
    // float positions start `positionOffset` bytes into each vertex; `swapWinding` reads
    // (i0, i2, i1). Updates best, hit and normal (mesh-relative) and answers whether it hit.
    static bool nearestHit(const PartArrays& arrays, size_t positionOffset, bool swapWinding, const double o[3],
                           const double d[3], double& best, double hit[3], double normal[3]);
    // The shared ray test over one part's arrays; the entity id's low 32 bits on a hit, else -1.
    int64_t intersectArrays(const PartArrays* arrays, size_t positionOffset, bool swapWinding,
                            const double rayOrigin[3], const double rayDirection[3], double& bestDistance,
                            double hitPoint[3], double hitNormal[3]);
};

} // namespace MapObject
