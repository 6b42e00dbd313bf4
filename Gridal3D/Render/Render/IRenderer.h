// The abstract renderer: one per drawing thread, found through the thread's render context.
// The composite drives a frame through it; the OpenGL ES 2.0 renderer implements it.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Render/DepthHit.h"
#include "Render/PickHit.h"

#include <cstdint>
#include <vector>

namespace Compositing {
struct RenderOptions;
}
namespace Platform {
class Camera;
}

namespace Render {

class IShader;
class RenderList;
class Renderable;
struct MeshPart;

class IRenderer {
public:
    using ShaderList = std::vector<Foundation::SharedPtr<IShader>>;

    virtual ~IRenderer() = default;

    // The flag byte the composite copies into every layer frame context.
    virtual void setContextFlag(uint8_t flag) = 0;
    virtual uint8_t contextFlag() const = 0;
    // Prepares shaders and the full-screen filter chain on the thread's device.
    virtual void initialize() = 0;
    virtual void unbindRenderTarget() = 0;
    // Resets the current material to the default state and applies it.
    virtual void resetMaterial() = 0;
    // Per frame, in this order: setSurfaceSize, setFrameParameters, setView, renderFrame, endFrame.
    virtual void setSurfaceSize(int32_t width, int32_t height) = 0;
    // clearFlags: bit 0 colour, bit 1 depth, bit 2 stencil; a null colour keeps the stored one.
    virtual void setFrameParameters(uint32_t clearFlags, const float* clearColour, float clearDepth, int32_t x,
                                     int32_t y, int32_t width, int32_t height) = 0;
    virtual void setView(const Platform::Camera& camera, const Compositing::RenderOptions& options) = 0;
    virtual void renderFrame(const Platform::Camera& camera, RenderList& list) = 0;
    virtual void endFrame() = 0;
    // Limits the next renderFrame to a rectangle of the target (x, y from its bottom left, width,
    // height, in pixels); null draws all of it. A renderer may draw the whole frame instead.
    virtual void setFrameClip(const int32_t* rect) { (void)rect; }
    // Whether the last renderFrame kept to its clip.
    virtual bool frameWasClipped() const { return false; }
    // Whether the last renderFrame's picture is the scene drawn straight into the target, with
    // no full-screen effect that reads pixels around the one it writes.
    virtual bool frameWasPlain() const { return false; }
    // Save and restore the host's GL state around engine work (only when configured).
    virtual void pushState() = 0;
    virtual int popState() = 0;
    // Pick types: 0 read the rectangle's colours back, 1 colour pick, 2 the selection filter's pick.
    virtual bool requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t type,
                             bool first, bool second) = 0;
    // Screen-space geometry: vertices as x, y pairs in pixels, triangle indices.
    virtual bool requestGeometryPick(int32_t compositeId, const std::vector<float>& vertices,
                                     const std::vector<int32_t>& indices, int32_t type, bool returnOccluded) = 0;
    // Empties `colours`, then adds the distinct colours of the pick rectangle (type 0).
    virtual void readPickColours(int32_t compositeId, int32_t type,
                                 std::vector<Foundation::Vector4<float>>& colours) = 0;
    virtual bool pickResult(int32_t compositeId, int32_t type, std::vector<PickHit>& hits, bool& pending,
                            bool& returnDistance) = 0;
    virtual bool hasDepthReadBack() = 0;
    virtual bool requestDepth(int32_t compositeId, int32_t x, int32_t y, int32_t perLayer) = 0;
    virtual bool depthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthHit>& hits) = 0;

    // The shader list; renderables index it with the shader index cached in their parts.
    virtual ShaderList& shaders() = 0;
    // The index of the shader that draws the part's material (building it on first choice), or -1.
    virtual int32_t shaderForMaterial(MeshPart& part, uint32_t pass, const Platform::Camera& camera) = 0;
    virtual int32_t shaderForKind(Renderable& renderable, uint32_t pass, const Platform::Camera& camera) = 0;
    // The surface size, doubled under double-resolution rendering.
    virtual int32_t surfaceWidth() = 0;
    virtual int32_t surfaceHeight() = 0;
};

} // namespace Render
