// Holds a shader slot whose shader is not built yet: accepts no material and no kind, so
// the renderer never chooses it, and the slots after it keep their indices.
#pragma once
#include "Render/IShader.h"

namespace Render {
namespace OGL20 {

class PlaceholderShader final : public IShader {
public:
    PlaceholderShader() { passMask = 0; }

    void initialize() override {}
    void draw(uint32_t, Renderable&, const Platform::Matrix4&, const Platform::Matrix4&, MeshPart&) override {}
    void setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions&) override {}
    bool acceptsMaterial(const Material&) override { return false; }
};

} // namespace OGL20
} // namespace Render
