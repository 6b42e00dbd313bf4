// The shader lookup shared by renderables drawn by a shader chosen for their kind.
#pragma once
#include "Render/MeshPart.h"

#include <cstdint>

namespace Platform {
class Camera;
}

namespace Render {

class IShader;
class Renderable;

class KindShader {
public:
    // The shader for the renderable's kind, choosing and caching its index on first use;
    // null when none accepts it or there is no renderer on this thread.
    static IShader* find(Renderable& renderable, int32_t& cachedIndex, uint32_t pass, const Platform::Camera& camera);
    // A part with no buffers or textures and the default material, for shaders that draw
    // geometry of their own through `draw`.
    static MeshPart& defaultPart();
};

} // namespace Render
