// What the sky, sky-cube and water shaders share: the horizon frame at the camera and the unit
// cube around the camera that the two sky shaders draw on.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"

namespace Render {
namespace OGL20 {

// The camera position: the translation of the inverse of the view matrix (the origin for a
// singular view).
Platform::Vector3 cameraPosition(const Platform::Matrix4& view);

// The rotation whose rows are r, u and f at `position`: u the position normalised (up on a
// globe), r = (0, 0, 1) x u normalised (east), f = u x r. A position at the origin or on the z
// axis has no such frame: the identity instead, so nothing downstream normalises a zero vector.
Platform::Matrix4 horizonFrame(const Platform::Vector3& position);

// The same frame for a flat scene, whose axes are east, north and up wherever the camera is:
// rows (1, 0, 0), (0, 0, 1), (0, 1, 0), so that y is up as on a globe.
Platform::Matrix4 flatHorizonFrame();

// The eight corners of [-1, 1]^3 and the 36 indices of its twelve triangles.
class SkyCube {
public:
    void create(IDevice& device);
    void release(IDevice& device);
    // Buffers and the layout into the device's draw state, then the draw.
    void draw(IDevice& device, int32_t layout) const;
    // The layout of its vertices ("vertPos", three floats).
    static int32_t registerLayout(IDevice& device);

private:
    BufferId m_vertices = 0;
    BufferId m_indices = 0;
};

} // namespace OGL20
} // namespace Render
