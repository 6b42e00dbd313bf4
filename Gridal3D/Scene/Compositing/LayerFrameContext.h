// The record every layer's update and render receive from their composite each frame.
#pragma once
#include <cstdint>

namespace Platform {
class Camera;
}
namespace Render {
class RenderList;
}

namespace Compositing {

struct RenderOptions;

struct LayerFrameContext {
    Platform::Camera* camera = nullptr;
    RenderOptions* renderOptions = nullptr;
    // Only in the render context; null in the update context.
    Render::RenderList* renderList = nullptr;
    // The flag byte of the current thread's renderer.
    uint8_t rendererFlag = 0;
};

} // namespace Compositing
