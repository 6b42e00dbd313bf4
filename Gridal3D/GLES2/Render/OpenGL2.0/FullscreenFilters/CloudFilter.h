// Volumetric clouds and height fog over the finished scene, both in world coordinates rebuilt
// from the depth pre-pass, on a flat map (heights along z) or on the globe. The clouds are
// marched through a tileable noise texture made once on the GPU: far slices at half the cloud
// target size, the nearest slice at the full size, then composed over the scene.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class CloudFilter final : public IFullscreenFilter {
public:
    CloudFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~CloudFilter() override;
    CloudFilter(const CloudFilter&) = delete;
    CloudFilter& operator=(const CloudFilter&) = delete;

    bool isEnabled() override { return m_cloudsOn || m_fogOn; }
    const char* name() override { return "CloudFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    // The 256 x 256 tileable noise (cellular in red and green, value noise in blue and alpha).
    TextureId precomputeCloudShapeTexture();

    // The cloud target's side for a surface side: shifted right by 3 - quality, cut down to a
    // multiple of 64, and 64 when that is 0 or the quality is above 3.
    static int32_t cloudTargetSide(int32_t surfaceSide, int32_t quality);

    bool initialised() const { return m_initialised; }
    int32_t cloudWidth() const { return m_cloudWidth; }
    int32_t cloudHeight() const { return m_cloudHeight; }
    double animationTime() const { return m_animationTime; }
    TextureId shapeTexture() const { return m_shape; }
    TextureId farTexture() const { return m_farTexture; }
    TextureId nearTexture() const { return m_nearTexture; }
    ProgramId cloudProgram() const { return m_cloudProgram; }
    ProgramId fogProgram() const { return m_fogProgram; }

private:
    void initialise();
    void setCommonState();
    void drawClouds(TextureId colour, RenderTargetId destination, uint32_t& flags);
    void drawFog(TextureId colour, RenderTargetId destination, uint32_t& flags);

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    bool m_cloudsOn = false;
    bool m_fogOn = false;
    bool m_animation = false;
    bool m_geocentric = false;
    bool m_initialised = false;
    float m_cloudAltitude = 0.0f;
    float m_cloudDensity = 0.0f;
    float m_cloudHeightScale = 0.0f;
    int32_t m_quality = 0;
    float m_fogDensity = 0.0f;
    float m_fogHeightScale = 0.0f;
    float m_fogColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Platform::Matrix4 m_inverse = Platform::Matrix4::identity();
    int64_t m_animationStart = 0;
    double m_animationTime = 0.0;
    int32_t m_cloudWidth = 64;
    int32_t m_cloudHeight = 64;

    ProgramId m_cloudProgram = 0;
    ProgramId m_copyProgram = 0;
    ProgramId m_blendProgram = 0;
    ProgramId m_fogProgram = 0;
    struct {
        int32_t inverse = -1, animationTime = -1, eye = -1, altitudeOffset = -1, altitude = -1, heightScale = -1,
                density = -1, geocentric = -1, startT = -1, maxT = -1;
    } m_cloud;
    struct {
        int32_t inverse = -1, geocentric = -1, density = -1, heightScale = -1, colour = -1, copySource = -1;
    } m_fog;

    TextureId m_shape = 0;
    TextureId m_farTexture = 0;
    RenderTargetId m_farTarget = 0;
    TextureId m_nearTexture = 0;
    RenderTargetId m_nearTarget = 0;
};

} // namespace OGL20
} // namespace Render
