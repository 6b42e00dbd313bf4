// Points or lines with their own buffers, drawn as one batch by the line-cloud shader.
#pragma once
#include "Render/IDevice.h"
#include "Render/Renderable.h"

namespace Render {

class RenderableLineCloud : public Renderable {
public:
    RenderableLineCloud();

    void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                uint32_t requestedPass) override;

    int32_t shaderIndex = -1;
    uint32_t primitiveMode = 0; // a GL primitive code
    float pointSize = 1.0f;
    float lineWidth = 1.0f;
    BufferId vertexBuffer = 0;
    int32_t vertexCount = 0;
    BufferId indexBuffer = -1; // -1: none
    int32_t indexType = 1;
    int32_t indexCount = 0;
    Platform::Matrix4 modelMatrix = Platform::Matrix4::identity();
    int32_t vertexFormat = 0;
};

} // namespace Render
