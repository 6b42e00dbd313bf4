// The procedural sky, drawn by the sky shader.
#pragma once
#include "Render/Renderable.h"
#include "Render/RenderableKind.h"

namespace Render {

class RenderableSky : public Renderable {
public:
    RenderableSky() { kind = kKindSky; }

    // Always drawable: it has no resource to wait for.
    bool isDrawable() override { return true; }
    void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                uint32_t requestedPass) override;

    int32_t shaderIndex = -1;
    float cameraHeight = 0.0f; // in atmosphere units
    float cloudAmount = 0.0f;
};

} // namespace Render
