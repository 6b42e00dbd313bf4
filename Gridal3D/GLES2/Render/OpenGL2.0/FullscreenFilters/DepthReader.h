// Reads depth back where GL ES 2.0 cannot: the render list is drawn in the depth pass with
// depth packed into the four colour bytes, and those pixels are read and unprojected. The
// depth read-back filter reads points (world position, normal, distance); the selection
// pass reads one distance per pixel of its rectangle.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/DepthHit.h"
#include "Render/IDevice.h"

#include <cstdint>
#include <vector>

namespace Platform {
class Camera;
}

namespace Render {

class RenderList;

namespace OGL20 {

class PrepFilter;
class Renderer;

class DepthReader {
public:
    DepthReader(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~DepthReader();
    DepthReader(const DepthReader&) = delete;
    DepthReader& operator=(const DepthReader&) = delete;

    // Takes the camera's matrices and the surface size, and binds the read target at the
    // surface size with the packed-depth program variant. 2 under double resolution, else 1.
    int32_t begin(const Platform::Camera& camera);
    // Target back to its idle size, variant 0.
    void finish();

    // One point (already scaled): false when it hits nothing or its neighbours are empty.
    bool readPoint(const Platform::Camera& camera, RenderList& list, int32_t x, int32_t y, int32_t layerId,
                   DepthHit& hit);
    // A rectangle (already scaled): one distance per pixel, -1 where nothing was drawn, rows
    // bottom first as GL reads them.
    void readRectangle(const Platform::Camera& camera, RenderList& list, int32_t x, int32_t y, int32_t width,
                       int32_t height, std::vector<float>& distances);

    // Depth of a packed pixel (bytes r, g, b, a from the lowest); all 255 is empty.
    static bool decode(uint32_t pixel, double& depth);

    RenderTargetId target() const { return m_target; }

private:
    // The three pixels a point read uses: the point and its neighbours on both axes.
    struct PointPixels {
        double point[3];
        double first[3];
        double second[3];
    };

    void draw(const Platform::Camera& camera, RenderList& list);
    // World position of a pixel centre at a depth, through an inverse view-projection.
    void unproject(const Platform::Matrix4& inverse, double px, double py, double depth, double out[3]) const;
    // Draws with `camera` and reads the point's 2x2 block: false when a pixel it needs is empty.
    bool readPointPixels(const Platform::Camera& camera, RenderList& list, int32_t x, int32_t y,
                         const Platform::Matrix4& inverse, PointPixels& out);

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    Platform::Matrix4 m_inverseViewProjection;
    double m_eye[3] = {0.0, 0.0, 0.0};
    double m_direction[3] = {0.0, 0.0, 0.0};
    int32_t m_width = 0;
    int32_t m_height = 0;
    TextureId m_colour = 0;
    RenderTargetId m_target = -1;
};

} // namespace OGL20
} // namespace Render
