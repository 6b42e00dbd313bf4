// The horizon frame and the sky cube.
#include "Render/OpenGL2.0/SkyGeometry.h"

#include <GLES2/gl2.h>
#include <cmath>

namespace Render {
namespace OGL20 {

namespace {

// Supplies the vector work behind the horizon frames and owns the buffers of the sky cube.
// cameraPosition takes the eye point out of a view matrix, and horizonFrame turns that point into
// east, up and north rows, giving the identity when normalise reports a vector without a usable
// length. SkyCube needs create before draw and release before its device goes away, as it keeps no
// device of its own.
bool normalise(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated comparison so that NaN fails as well as zero; an overflowed length is
    // caught by isfinite. v is unchanged on failure.
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        v[i] /= length;
    return true;
}

// out must not be the same array as a or b, since its first elements are written before the last
// inputs are read.
void cross(double out[3], const double a[3], const double b[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

Platform::Vector3 cameraPosition(const Platform::Matrix4& view)
{
    Platform::Matrix4 inverse;
    if (Platform::Matrix4::invert(inverse, view) == 0.0)
        return Platform::Vector3{0.0, 0.0, 0.0};
    // Elements 12 to 14 hold the translation in column-major storage.
    return Platform::Vector3{inverse.m[12], inverse.m[13], inverse.m[14]};
}

// For position (6, 0, 8), u is (0.6, 0, 0.8), r is (0, 1, 0) and f is (-0.8, 0, 0.6).
Platform::Matrix4 horizonFrame(const Platform::Vector3& position)
{
    double u[3] = {position.x, position.y, position.z};
    if (!normalise(u))
        return Platform::Matrix4::identity();
    const double z[3] = {0.0, 0.0, 1.0};
    double r[3];
    cross(r, z, u);
    // On the z axis (0, 0, 1) x u vanishes: no east to speak of.
    if (!normalise(r))
        return Platform::Matrix4::identity();
    double f[3];
    // u and r are perpendicular unit vectors, so f has unit length without another normalise.
    cross(f, u, r);
    const double* rows[3] = {r, u, f};
    Platform::Matrix4 frame = Platform::Matrix4::identity();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            frame.at(row, column) = rows[row][column];
    }
    return frame;
}

// Swaps y and z: up, (0, 0, 1), becomes (0, 1, 0).
Platform::Matrix4 flatHorizonFrame()
{
    Platform::Matrix4 frame;
    frame.at(0, 0) = 1.0;
    frame.at(1, 2) = 1.0;
    frame.at(2, 1) = 1.0;
    frame.at(3, 3) = 1.0;
    return frame;
}

void SkyCube::create(IDevice& device)
{
    static const float kCorners[24] = {-1, -1, 1, -1, 1, 1, 1, 1, 1, 1, -1, 1,
                                       -1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1};
    // Corners 0 to 3 lie at z = 1, and 4 to 7 repeat their x and y at z = -1.
    static const uint16_t kIndices[36] = {0, 1, 2, 0, 2, 3, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3,
                                          4, 0, 3, 4, 3, 7, 4, 1, 0, 4, 5, 1, 4, 6, 5, 4, 7, 6};
    m_vertices = device.createVertexBuffer(sizeof kCorners, kCorners, false);
    m_indices = device.createIndexBuffer(sizeof kIndices, kIndices, false);
}

// Zeroed handles make a second call do nothing.
void SkyCube::release(IDevice& device)
{
    if (m_vertices != 0)
        device.destroyBuffer(m_vertices);
    if (m_indices != 0)
        device.destroyBuffer(m_indices);
    m_vertices = 0;
    m_indices = 0;
}

int32_t SkyCube::registerLayout(IDevice& device)
{
    const VertexAttribute layout[] = {vertexAttribute("vertPos", 1, 3, 0)};
    return device.registerVertexLayout(1, layout);
}

void SkyCube::draw(IDevice& device, int32_t layout) const
{
    device.indexBuffer = m_indices;
    device.indexType = 1;
    device.dirty |= kDirtyIndexBuffer;
    device.streams[0].buffer = m_vertices;
    device.streams[0].offset = 0;
    // Three tightly packed floats of 4 bytes, matching the single attribute in registerLayout.
    device.streams[0].stride = 12;
    device.currentLayout = layout;
    device.dirty |= kDirtyVertexStreams;
    // The count is the length of kIndices.
    device.drawElements(GL_TRIANGLES, 0, 36);
}

} // namespace OGL20
} // namespace Render
