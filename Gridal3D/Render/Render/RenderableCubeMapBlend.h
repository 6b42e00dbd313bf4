// A blend of two cube maps (with optional water reflection), drawn by the sky-cube shader.
#pragma once
#include "Render/IDevice.h"
#include "Render/RenderableKind.h"
#include "Render/Renderable.h"

#include <vector>

namespace Render {

class RenderableCubeMapBlend : public Renderable {
public:
    RenderableCubeMapBlend() { kind = kKindCubeMapBlend; }

    void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                uint32_t requestedPass) override;

    int32_t shaderIndex = -1;
    TextureId cubeMap0 = 0;
    TextureId cubeMap1 = 0;
    std::vector<TextureId> waterNormalMaps;
    float blend = 0.0f;
    uint8_t firstInHorizonFrame = 0;
    uint8_t secondInHorizonFrame = 0;
    uint8_t reflectionA = 0;
    uint8_t reflectionB = 0;
    float waterLevel = 0.0f;
};

} // namespace Render
