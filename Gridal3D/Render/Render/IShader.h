// The interface of the renderer's shader objects: each decides which materials or
// renderable kinds it draws, builds its programs lazily and draws mesh parts, batches and
// instances through the device.
#pragma once
#include "Platform/Matrix4.h"

#include <cstdint>

namespace Compositing {
struct RenderOptions;
}
namespace Platform {
class Camera;
}

namespace Render {

class Renderable;
struct Material;
struct MeshPart;
struct RenderInstance;

class IShader {
public:
    virtual ~IShader() = default;

    // Builds programs, layouts and textures; the renderer calls it once, on first choice.
    virtual void initialize() = 0;
    virtual void draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                      const Platform::Matrix4& viewProjection, MeshPart& part) = 0;
    // Draws a renderable that carries its own geometry.
    virtual void drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                           const Platform::Matrix4& viewProjection);
    virtual void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                                  const Compositing::RenderOptions& options) = 0;
    virtual bool acceptsMaterial(const Material& material) = 0;
    virtual bool acceptsKind(const Renderable& renderable);
    // True when the passes share a bit with the shader's pass mask.
    virtual bool hasFlags(uint32_t passes) const;
    virtual void beginInstanced(uint32_t pass, uint32_t meshKind, MeshPart& part,
                                const Platform::Matrix4& viewProjection, const Platform::Matrix4& meshMatrix);
    virtual void drawInstance(const Platform::Matrix4& world, const float textureMatrix[16], float opacity,
                              const RenderInstance& instance);
    virtual void endInstanced();
    // Whether drawing a part of this material in the main pass may read or write the depth or
    // stencil buffer. True unless the shader knows better, so a frame clears them.
    virtual bool usesDepthOrStencil(const Material& material) const;

    // The passes the shader takes part in; each class clears the ones it never draws in.
    uint32_t passMask = 0xFFFFFFFFu;
};

} // namespace Render
