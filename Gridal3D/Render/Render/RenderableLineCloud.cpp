// Drawing a line cloud through the shader chosen for its kind.
#include "Render/RenderableLineCloud.h"
#include "Render/RenderableKind.h"

#include "Orvex/ThreadSlots.h"
#include "Render/IRenderer.h"
#include "Render/IShader.h"
#include "Render/KindShader.h"

namespace Render {

RenderableLineCloud::RenderableLineCloud()
{
    kind = kKindLineCloud;
}

void RenderableLineCloud::render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                                 uint32_t requestedPass)
{
    // Only pass 64 tells the eyes apart; in other passes the one-eye flags have no effect.
    if (pass == 64) {
        IDevice* device = currentDevice();
        // Eye 0 is the left and 1 the right. Without a device the eye counts as left, so a
        // right-eye-only cloud is skipped.
        const int32_t eye = device ? device->stereoEye() : 0;
        if ((flags & kLeftEyeOnly) && eye != 0)
            return;
        if ((flags & kRightEyeOnly) && eye != 1)
            return;
    }
    IShader* shader = KindShader::find(*this, shaderIndex, pass, camera);
    // The model matrix argument is identity; the cloud's own `modelMatrix` reaches the shader
    // through the object.
    if (shader && shader->hasFlags(requestedPass))
        shader->drawBatch(pass, *this, Platform::Matrix4::identity(), passMatrix);
}

} // namespace Render
