// Arc and arrow tubes: one vertex block recomputed and uploaded in one call per update.
#include "Render/ArcMesh.h"

#include "Orvex/ThreadSlots.h"
#include "Render/MeshUtils.h"

#include <cmath>
#include <cstring>

namespace Render {
namespace MeshUtils {

namespace {

// Bends a tube along an arc on the CPU and hands it to the device as one vertex block. An update
// first calls setUp, which sizes the block, replaces the part's buffers and writes the indices,
// then fill, which computes each vertex, gathers the bounds and uploads. The two share m_vertices
// and m_segmentCount, so the order matters; an empty m_vertices is how setUp tells fill that there
// is nothing to build.
constexpr double kPi = 3.14159265358979323846;
constexpr double kFloatMax = 3.4028234663852886e38;

// Appends raw bytes and moves the cursor on. There is no bounds check: the block sized in setUp
// must match what fill writes.
void put(uint8_t*& cursor, const void* data, size_t size)
{
    std::memcpy(cursor, data, size);
    cursor += size;
}

void putVec3(uint8_t*& cursor, const double v[3])
{
    for (int i = 0; i < 3; ++i) {
        const float f = static_cast<float>(v[i]);
        put(cursor, &f, sizeof f);
    }
}

} // namespace

dynamicMesh::dynamicMesh(int32_t ringCount) : m_ringCount(ringCount), m_device(currentDevice()) {}

dynamicMesh::~dynamicMesh()
{
    m_vertices.clear();
    m_vertices.shrink_to_fit();
}

// A negative segment or ring count returns early with no vertices and leaves the part's buffers
// and counts untouched.
void dynamicMesh::setUp(int32_t segments, MeshPart& part)
{
    m_vertices.clear();
    m_segmentCount = 0;
    if (segments < 0 || m_ringCount < 0)
        return;
    m_segmentCount = segments;
    // Both directions have one more vertex than they have cells. A ring count of 1 with 2 segments
    // gives 2 x 3 = 6 vertices, so 168 bytes at 28 each.
    const size_t size = static_cast<size_t>(kSolidNormalVertexSize) * static_cast<size_t>(segments + 1) *
                        static_cast<size_t>(m_ringCount + 1);
    m_vertices.assign(size, 0);

    // Each update makes new buffers: those of the previous one would otherwise be lost.
    if (m_device) {
        if (part.vertexBuffers[0] != 0)
            m_device->destroyBuffer(part.vertexBuffers[0]);
        // One id may serve as both buffers; the comparison keeps it from being destroyed twice.
        if (part.indexBuffer != 0 && part.indexBuffer != part.vertexBuffers[0])
            m_device->destroyBuffer(part.indexBuffer);
    }
    part.vertexBuffers[0] = 0;
    part.indexBuffer = 0;

    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(6) * static_cast<size_t>(m_ringCount) * static_cast<size_t>(segments));
    for (int32_t i = 0; i < m_ringCount; ++i) {
        for (int32_t j = 0; j < segments; ++j) {
            // a and b are the same position on neighbouring rings. With 2 segments, i = 0 and j =
            // 1 give a = 1 and b = 4, so the triangles are 1, 2, 4 and 4, 2, 5. Indices are stored
            // in 16 bits, so the grid must stay within 65536 vertices.
            const int32_t a = i * (segments + 1) + j;
            const int32_t b = (i + 1) * (segments + 1) + j;
            for (int32_t index : {a, a + 1, b, b, a + 1, b + 1})
                indices.push_back(static_cast<uint16_t>(index));
        }
    }
    if (m_device) {
        // Only the space is reserved here; fill supplies the contents through updateBuffer.
        part.vertexBuffers[0] = m_device->createVertexBuffer(static_cast<int32_t>(size), nullptr, false);
        part.indexBuffer = m_device->createIndexBuffer(static_cast<int32_t>(indices.size() * sizeof(uint16_t)),
                                                       indices.empty() ? nullptr : indices.data(), false);
    }
    part.firstVertex = 0;
    part.endVertex = static_cast<int32_t>(size / kSolidNormalVertexSize);
    part.indexCount = static_cast<int32_t>(indices.size());
    part.texture = 0;
    part.material.cullMode = 0;
    part.material.depthWrite = 0;
    part.material.depthTest = 0;
    setSolidTextureMatrix(part);
}

template <class TubeRadius>
void dynamicMesh::fill(MeshPart& part, const Platform::Matrix4& matrix, double bounds[6], double start, double sweep,
                       double radius, TubeRadius tubeRadius)
{
    for (int i = 0; i < 3; ++i) {
        // The bounds start inverted so that the first vertex replaces both ends. If nothing is
        // built they stay that way, with minimum above maximum.
        bounds[i] = kFloatMax;
        bounds[i + 3] = -kFloatMax;
    }
    if (m_vertices.empty())
        return;
    const int32_t s = m_segmentCount;
    uint8_t* cursor = m_vertices.data();
    for (int32_t i = 0; i <= m_ringCount; ++i) {
        // A ring count of 0 gives a single ring at the start angle, and the test avoids 0 / 0.
        const double fraction = m_ringCount == 0 ? 0.0 : static_cast<double>(i) / m_ringCount;
        const double theta = start + fraction * sweep;
        // F = matrix x rotation(theta about z) x translation(radius, 0, 0).
        Platform::Matrix4 local = Platform::Matrix4::identity();
        local.at(0, 0) = std::cos(theta);
        local.at(0, 1) = -std::sin(theta);
        local.at(1, 0) = std::sin(theta);
        local.at(1, 1) = std::cos(theta);
        local.at(0, 3) = std::cos(theta) * radius;
        local.at(1, 3) = std::sin(theta) * radius;
        Platform::Matrix4 frame;
        Platform::Matrix4::multiply(frame, matrix, local);
        const double r = tubeRadius(fraction);
        for (int32_t j = 0; j <= s; ++j) {
            // The last vertex of a ring repeats the position of the first (angle 2 pi against 0),
            // which closes the tube without wrapping the indices.
            const double phi = s == 0 ? 0.0 : (static_cast<double>(j) / s) * 2.0 * kPi;
            const double offset[3] = {r * std::sin(phi), 0.0, r * std::cos(phi)};
            double world[3], normal[3], position[3];
            for (int row = 0; row < 3; ++row)
                world[row] = frame.at(row, 0) * offset[0] + frame.at(row, 1) * offset[1] + frame.at(row, 2) * offset[2];
            for (int row = 0; row < 3; ++row)
                normal[row] = matrix.at(row, 0) * world[0] + matrix.at(row, 1) * world[1] + matrix.at(row, 2) * world[2];
            const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            // Where the tube radius is 0, as at the tip of an arrow, the vector has no length; it
            // stays zero instead of becoming NaN.
            if (length != 0.0)
                for (double& n : normal)
                    n /= length;
            for (int row = 0; row < 3; ++row) {
                position[row] = frame.at(row, 3) + world[row];
                bounds[row] = std::min(bounds[row], position[row]);
                bounds[row + 3] = std::max(bounds[row + 3], position[row]);
            }
            // Every vertex gets the same texture coordinates. These 4 bytes, then 12 of normal and
            // 12 of position, make up the 28-byte vertex.
            const int16_t st = -32768;
            put(cursor, &st, sizeof st);
            put(cursor, &st, sizeof st);
            putVec3(cursor, normal);
            putVec3(cursor, position);
        }
    }
    if (m_device && part.vertexBuffers[0] != 0)
        m_device->updateBuffer(part.vertexBuffers[0], 0, static_cast<int32_t>(m_vertices.size()), m_vertices.data());
}

void ArcMesh::update(MeshPart& part, const Platform::Matrix4& matrix, double bounds[6], double start, double sweep,
                     double radius, double tubeRadius, bool centred, int32_t segments)
{
    setUp(segments, part);
    // A start of 0 with a sweep of pi then runs from -pi/2 to pi/2.
    if (centred)
        start -= sweep / 2.0;
    fill(part, matrix, bounds, start, sweep, radius, [tubeRadius](double) { return tubeRadius; });
}

void ArcArrow::update(MeshPart& part, const Platform::Matrix4& matrix, double bounds[6], double start, double sweep,
                      double radius, double startTubeRadius, double endTubeRadius, int32_t segments)
{
    setUp(segments, part);
    fill(part, matrix, bounds, start, sweep, radius, [startTubeRadius, endTubeRadius](double fraction) {
        // Linear from end to end: radii 2 and 0 give 1 halfway along.
        return startTubeRadius + (endTubeRadius - startTubeRadius) * fraction;
    });
}

} // namespace MeshUtils
} // namespace Render
