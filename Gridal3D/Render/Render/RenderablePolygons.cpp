// Drawing a polygon batch through its kind's shader, and freeing its buffers.
#include "Render/RenderablePolygons.h"

#include "Render/IShader.h"
#include "Render/KindShader.h"

namespace Render {

// Passes the whole batch to the shader found for its kind in a single call, and separately
// destroys the buffers of whatever entry list the caller supplies.
void RenderablePolygons::render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                                uint32_t requestedPass)
{
    IShader* shader = KindShader::find(*this, shaderIndex, pass, camera);
    // With no shader, or one lacking the requested pass flags, the batch is skipped silently.
    if (shader && shader->hasFlags(requestedPass))
        shader->drawBatch(pass, *this, Platform::Matrix4::identity(), passMatrix);
}

void RenderablePolygons::releaseBuffers(std::vector<DrawEntry>& entries, IDevice& device)
{
    for (const DrawEntry& entry : entries) {
        device.destroyBuffer(entry.indexBuffer);
        device.destroyBuffer(entry.positionBuffer);
        device.destroyBuffer(entry.flagsBuffer);
        device.destroyBuffer(entry.identifierBuffer);
    }
    // Emptying the list keeps a second call from destroying the same ids again.
    entries.clear();
}

} // namespace Render
