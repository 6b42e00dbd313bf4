// The abstract renderer: one per drawing thread, found through the thread's render context.
// The composite drives a frame through it; the OpenGL ES 2.0 renderer implements it.
#pragma once
#include <cstdint>

namespace Compositing {
struct RenderOptions;
}
namespace Platform {
class Camera;
}

namespace Render {

class RenderList;

class IRenderer {
public:
    virtual ~IRenderer() = default;

    // The flag byte the composite copies into every layer frame context.
    virtual void setContextFlag(uint8_t flag) = 0;
    virtual uint8_t contextFlag() const = 0;
    // Prepares shaders and the full-screen filter chain on the thread's device.
    virtual void initialize() = 0;
    virtual void unbindRenderTarget() = 0;
    // Forgets the material state last applied, so the next draw sets it again.
    virtual void resetMaterial() = 0;
    // Per frame, in this order: setSurfaceSize, setFrameParameters, setView, renderFrame, endFrame.
    virtual void setSurfaceSize(int32_t width, int32_t height) = 0;
    // clearFlags: bit 0 colour, bit 1 depth, bit 2 stencil; a null colour keeps the stored one.
    virtual void setFrameParameters(uint32_t clearFlags, const float* clearColour, float clearDepth, int32_t x,
                                     int32_t y, int32_t width, int32_t height) = 0;
    virtual void setView(const Platform::Camera& camera, const Compositing::RenderOptions& options) = 0;
    virtual void renderFrame(const Platform::Camera& camera, RenderList& list) = 0;
    virtual void endFrame() = 0;
    // Save and restore the host's GL state around engine work (only when configured).
    virtual void pushState() = 0;
    virtual int popState() = 0;
    // Pick types: 0 none, 1 selection codes, 2 the selection filter's pick.
    virtual bool requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t type,
                             bool first, bool second) = 0;
    virtual bool hasDepthReadBack() = 0;
    virtual bool requestDepth(int32_t compositeId, int32_t x, int32_t y, int32_t flag) = 0;
};

} // namespace Render
