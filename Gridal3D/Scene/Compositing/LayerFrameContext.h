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
class FrameDamage;

struct LayerFrameContext {
    Platform::Camera* camera = nullptr;
    RenderOptions* renderOptions = nullptr;
    // Only in the render context; null in the update context.
    Render::RenderList* renderList = nullptr;
    // The flag byte of the current thread's renderer.
    uint8_t rendererFlag = 0;
    // Only in the render context, and only while the host draws partial frames: what each
    // layer's reportDamage adds to.
    FrameDamage* damage = nullptr;
};

} // namespace Compositing
