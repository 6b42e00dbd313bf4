// Draws the scene: clears the destination with the frame's parameters and draws the render
// list in the main pass, or in the stereo pass once per eye. Off while some layers are to
// be drawn semi-transparent (the layered filter's work then).
#pragma once
#include "Render/RenderOptions.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FrameParameters.h"
#include "Render/OpenGL2.0/FullscreenFilters/IFullscreenFilter.h"

namespace Render {
namespace OGL20 {

class Renderer;

class MainDrawFilter final : public IFullscreenFilter {
public:
    MainDrawFilter(IDevice& device, Renderer& renderer);

    bool isEnabled() override { return m_enabled; }
    const char* name() override { return "MainDrawFilter"; }
    void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options, RenderList& list,
                 const FrameParameters& parameters) override;
    void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) override;

private:
    void clearWithParameters();
    // Whether the frame's clear covers the draw rectangle (x, y, width, height).
    bool clearCovers(const int32_t rectangle[4]) const;

    IDevice& m_device;
    Renderer& m_renderer;
    Platform::Camera m_camera;
    RenderList* m_list = nullptr;
    Compositing::RenderOptions m_options;
    FrameParameters m_parameters;
    // The parameters' clear, less what this frame does not need.
    uint32_t m_clearFlags = 0;
    int32_t m_viewport[4] = {0, 0, 0, 0};
    bool m_enabled = false;
};

} // namespace OGL20
} // namespace Render
