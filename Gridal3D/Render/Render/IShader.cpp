// Default behaviour shared by the shaders.
#include "Render/IShader.h"

namespace Render {

// Fallbacks for shaders that override nothing: batch and instanced draws do nothing, no renderable
// kind is accepted, and depth or stencil use is assumed.
void IShader::drawBatch(uint32_t, Renderable&, const Platform::Matrix4&, const Platform::Matrix4&) {}

bool IShader::acceptsKind(const Renderable&)
{
    return false;
}

// One shared bit is enough: passes 6 against mask 4 give true, passes 0 always false.
bool IShader::hasFlags(uint32_t passes) const
{
    return (passes & passMask) != 0;
}

void IShader::beginInstanced(uint32_t, uint32_t, MeshPart&, const Platform::Matrix4&, const Platform::Matrix4&) {}

void IShader::drawInstance(const Platform::Matrix4&, const float*, float, const RenderInstance&) {}

void IShader::endInstanced() {}

bool IShader::usesDepthOrStencil(const Material&) const
{
    return true;
}

} // namespace Render
