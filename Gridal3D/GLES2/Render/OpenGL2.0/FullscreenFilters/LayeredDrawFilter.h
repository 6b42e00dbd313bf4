// Draws the scene when some layers are to be seen semi-transparent over the others: the
// transparent layers and the other layers are drawn apart into targets of their own
// (depth, then colour), and a full-screen pass mixes the two by depth with the
// "transparent-layer-alpha" weight into the destination.
#pragma once
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FrameParameters.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"
#include "Render/RenderList.h"

#include <set>

namespace Render {
namespace OGL20 {

class PrepFilter;
class Renderer;

class LayeredDrawFilter final : public IFullscreenFilter {
public:
    LayeredDrawFilter(IDevice& device, Renderer& renderer, PrepFilter& prep);
    ~LayeredDrawFilter() override;
    LayeredDrawFilter(const LayeredDrawFilter&) = delete;
    LayeredDrawFilter& operator=(const LayeredDrawFilter&) = delete;

    bool isEnabled() override { return m_enabled; }
    const char* name() override { return "LayeredDrawFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

    ProgramId program() const { return m_program; }
    bool depthNeeded() const { return m_depthNeeded; }
    float blendValue() const { return m_blendValue; }
    // Colour target 0 holds the transparent layers, 1 the others; 0 before the first apply.
    RenderTargetId colourTarget(int index) const { return m_colourTargets[index].target; }
    RenderTargetId depthTarget(int index) const { return m_depthTargets[index].target; }

private:
    struct Target {
        TextureId colour = 0;
        TextureId depth = 0;
        RenderTargetId target = 0;
    };

    void createProgram();
    void destroy(Target& target);
    void destroyColourTargets();
    void drawDepth(RenderList& list);

    IDevice& m_device;
    Renderer& m_renderer;
    PrepFilter& m_prep;
    Platform::Camera m_camera;
    RenderList* m_list = nullptr;
    FrameParameters m_parameters;
    ProgramId m_program = 0;
    int32_t m_blendValueLocation = -1;
    float m_blendValue = 0.0f;
    Target m_colourTargets[2];
    Target m_depthTargets[2];
    PixelFormat m_colourFormat = PixelFormats::RGBA8;
    PixelFormat m_depthFormat = PixelFormats::Depth24Stencil8;
    std::set<int32_t> m_transparentLayers;
    RenderList m_transparentList;
    RenderList m_otherList;
    int32_t m_viewport[4] = {0, 0, 0, 0};
    bool m_enabled = false;
    bool m_depthNeeded = false;
    bool m_intel = false;
    bool m_programCreated = false;
};

} // namespace OGL20
} // namespace Render
