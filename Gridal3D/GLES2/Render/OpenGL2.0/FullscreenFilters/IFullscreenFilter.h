// A stage of the renderer's per-frame chain. The renderer calls beginFrame, prepare, then
// apply on the enabled filters from the last to the first, then endFrame. A filter decides
// in prepare whether it is enabled and keeps what it needs, since apply only receives the
// input textures, the destination and the walk flags.
#pragma once
#include "Foundation/Vector.h"
#include "Render/DepthHit.h"
#include "Render/IDevice.h"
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

class RenderList;

namespace OGL20 {

struct FrameParameters;

class IFullscreenFilter {
public:
    // Walk flag bit 0: the destination differs from the previously applied filter's.
    static constexpr uint32_t kNewDestination = 1;

    virtual ~IFullscreenFilter() = default;

    virtual bool isEnabled() = 0;
    // The render target the filter owns (0: none).
    virtual RenderTargetId renderTarget();
    virtual const char* name();
    // Inputs are the textures of the nearest later enabled filter that owns a target (0 when
    // none); destination 0 is the device's default framebuffer.
    virtual void apply(TextureId colour, TextureId depth, RenderTargetId destination, uint32_t& flags) = 0;
    virtual void prepare(const Platform::Camera& camera, const Compositing::RenderOptions& options,
                         RenderList& list, const FrameParameters& parameters) = 0;
    virtual bool requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool first,
                             bool second);
    virtual bool requestGeometryPick(int32_t compositeId, const std::vector<float>& vertices,
                                     const std::vector<int32_t>& indices, bool returnOccluded);
    virtual void readPickColours(int32_t compositeId, std::vector<Foundation::Vector4<float>>& colours);
    virtual bool pickResult(int32_t compositeId, std::vector<PickHit>& hits, bool& pending, bool& returnDistance);
    virtual bool requestDepth(int32_t compositeId, int32_t x, int32_t y, int32_t perLayer);
    virtual bool depthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthHit>& hits);
    virtual void beginFrame();
    virtual void endFrame();
};

} // namespace OGL20
} // namespace Render
