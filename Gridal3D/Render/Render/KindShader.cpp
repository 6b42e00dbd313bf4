// Shader lookup by renderable kind.
#include "Render/KindShader.h"

#include "Orvex/ThreadSlots.h"
#include "Render/IRenderer.h"
#include "Render/IShader.h"

namespace Render {

// Resolves a renderable to a shader through the calling thread's renderer, storing the chosen
// index in the caller's variable.
IShader* KindShader::find(Renderable& renderable, int32_t& cachedIndex, uint32_t pass, const Platform::Camera& camera)
{
    IRenderer* renderer = currentRenderer();
    if (!renderer)
        return nullptr;
    // A refused choice leaves the index negative, so the next call asks again.
    if (cachedIndex < 0)
        cachedIndex = renderer->shaderForKind(renderable, pass, camera);
    IRenderer::ShaderList& shaders = renderer->shaders();
    if (cachedIndex < 0 || static_cast<size_t>(cachedIndex) >= shaders.size())
        return nullptr;
    return shaders[static_cast<size_t>(cachedIndex)].get();
}

MeshPart& KindShader::defaultPart()
{
    // Every caller shares this one instance, so changes to it persist.
    static MeshPart part;
    return part;
}

} // namespace Render
