// Drawing a polyline batch through its kind's shader, and freeing its pattern texture.
#include "Render/RenderablePolylines.h"

#include "Orvex/ThreadSlots.h"
#include "Render/IShader.h"
#include "Render/KindShader.h"

namespace Render {

// Draws a line batch through the shader found for its kind and frees its pattern texture, the one
// device object released here; the strip buffers are left to their owner.
std::atomic<int32_t> maxNumControlPoints{256};

void RenderablePolylines::releaseDeviceObjects()
{
    if (patternTexture == -1)
        return;
    // Zero means there is nothing to destroy, yet the field still moves on to -1.
    if (patternTexture != 0)
        IDevice::release(currentDevice(), IDevice::ObjectKind::Texture, patternTexture);
    patternTexture = -1;
}

void RenderablePolylines::render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                                 uint32_t requestedPass)
{
    IShader* shader = KindShader::find(*this, shaderIndex, pass, camera);
    if (shader && shader->hasFlags(requestedPass))
        shader->drawBatch(pass, *this, Platform::Matrix4::identity(), passMatrix);
}

} // namespace Render
