// Drawing a cube-map blend through the shader chosen for its kind.
#include "Render/RenderableCubeMapBlend.h"

#include "Render/IShader.h"
#include "Render/KindShader.h"

namespace Render {

void RenderableCubeMapBlend::render(uint32_t pass, const Platform::Matrix4& passMatrix,
                                    const Platform::Camera& camera, uint32_t requestedPass)
{
    IShader* shader = KindShader::find(*this, shaderIndex, pass, camera);
    if (shader && shader->hasFlags(requestedPass))
        shader->draw(pass, *this, Platform::Matrix4::identity(), passMatrix, KindShader::defaultPart());
}

} // namespace Render
