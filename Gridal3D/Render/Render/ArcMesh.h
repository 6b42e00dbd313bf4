// Tubes bent along a circular arc, rebuilt on the CPU at every update into a mesh part: a
// plain arc of constant thickness and an arc whose thickness changes linearly from end to end
// (an arrow head when one end is 0). Vertices use the 28-byte solid format with normals
// (vertex kind 4). Render thread only: the device is the constructing thread's.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/MeshPart.h"

#include <cstdint>
#include <vector>

namespace Render {
namespace MeshUtils {

// A grid of (ring count + 1) rings along the arc by (segment count + 1) vertices around it.
class dynamicMesh {
public:
    explicit dynamicMesh(int32_t ringCount);
    virtual ~dynamicMesh();
    dynamicMesh(const dynamicMesh&) = delete;
    dynamicMesh& operator=(const dynamicMesh&) = delete;

    int32_t ringCount() const { return m_ringCount; }
    int32_t segmentCount() const { return m_segmentCount; }
    // The CPU copy of the vertices last uploaded.
    const std::vector<uint8_t>& vertices() const { return m_vertices; }

protected:
    // Replaces the part's buffers (destroying those of an earlier update) with new ones sized
    // for `segments`, and fills its index buffer.
    void setUp(int32_t segments, MeshPart& part);
    // The tube of radius r(ring) along the arc from `start` over `sweep` (radians).
    template <class TubeRadius>
    void fill(MeshPart& part, const Platform::Matrix4& matrix, double bounds[6], double start, double sweep,
              double radius, TubeRadius tubeRadius);

    int32_t m_ringCount;
    int32_t m_segmentCount = 0;
    IDevice* m_device;
    std::vector<uint8_t> m_vertices;
};

class ArcMesh : public dynamicMesh {
public:
    using dynamicMesh::dynamicMesh;
    // `centred` centres the sweep on `start`. Bounds: minimum x, y, z, maximum x, y, z.
    void update(MeshPart& part, const Platform::Matrix4& matrix, double bounds[6], double start, double sweep,
                double radius, double tubeRadius, bool centred, int32_t segments);
};

class ArcArrow : public dynamicMesh {
public:
    using dynamicMesh::dynamicMesh;
    void update(MeshPart& part, const Platform::Matrix4& matrix, double bounds[6], double start, double sweep,
                double radius, double startTubeRadius, double endTubeRadius, int32_t segments);
};

} // namespace MeshUtils
} // namespace Render
