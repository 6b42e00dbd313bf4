// Drawing and releasing mesh renderables.
#include "Render/RenderableMesh.h"

#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/IRenderer.h"
#include "Render/IShader.h"

#include <set>

namespace Render {

RenderableMesh::RenderableMesh()
    : localMatrix(Platform::Matrix4::identity()), placementMatrix(Platform::Matrix4::identity())
{
}

namespace {

// The comparison is exact: a matrix that is off by rounding merely takes the full multiplication
// in `worldMatrix`.
bool isIdentity(const Platform::Matrix4& m)
{
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != (i % 5 == 0 ? 1.0 : 0.0))
            return false;
    return true;
}

} // namespace

Platform::Matrix4 RenderableMesh::worldMatrix() const
{
    // Most meshes keep an identity local matrix: the product would be the placement itself.
    if (isIdentity(localMatrix))
        return placementMatrix;
    Platform::Matrix4 world;
    Platform::Matrix4::multiply(world, placementMatrix, localMatrix);
    return world;
}

void RenderableMesh::releaseDeviceObjects()
{
    releaseParts(*this, true);
}

int RenderableMesh::intersectLocal(const double*, const double*, double*, double*)
{
    // Reports no hit, so a precise ray test of a render group skips instances whose mesh does not
    // override this.
    return 0;
}

void RenderableMesh::render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                            uint32_t requestedPass)
{
    IRenderer* renderer = currentRenderer();
    if (!renderer)
        return;
    const Platform::Matrix4 world = worldMatrix();
    IDevice* device = currentDevice();
    // The first device to draw the mesh is remembered, because the release functions must hand the
    // ids back to the device that is known to use them, even if another is current by then.
    if (!ownerDevice)
        ownerDevice = device;
    const int32_t eye = device ? device->stereoEye() : 0;
    for (MeshPart& part : parts) {
        if (part.indexCount == 0)
            continue;
        if (pass == 64) {
            // The flags are read from the part's material, not from the mesh, so one mesh can hold
            // parts for different eyes.
            if ((part.material.flags & kLeftEyeOnly) && eye != 0)
                continue;
            if ((part.material.flags & kRightEyeOnly) && eye != 1)
                continue;
        }
        // The shader is chosen once and kept in the part, so later passes reuse the choice made
        // for this pass and camera. Setting the index back to a negative value makes the next draw
        // choose again.
        if (part.material.shaderIndex < 0)
            part.material.shaderIndex = renderer->shaderForMaterial(part, pass, camera);
        // A stale index (from another renderer's list) draws nothing rather than out of bounds.
        IRenderer::ShaderList& shaders = renderer->shaders();
        const int32_t index = part.material.shaderIndex;
        if (index < 0 || static_cast<size_t>(index) >= shaders.size() || !shaders[static_cast<size_t>(index)])
            continue;
        IShader& shader = *shaders[static_cast<size_t>(index)];
        // The cached shader may not serve the requested pass; the part is then left out of it but
        // keeps its index.
        if (!shader.hasFlags(requestedPass))
            continue;
        // When the device state does not belong to this shader, alpha writing is shut and the
        // owner cleared before the draw, so the shader does not start from another one's state.
        if (device && device->stateOwner != &shader) {
            device->shutAlphaWrite();
            device->stateOwner = nullptr;
        }
        shader.draw(pass, *this, world, passMatrix, part);
    }
}

void RenderableMesh::releaseParts(RenderableMesh& mesh, bool freeTextures)
{
    // Parts may share a buffer or texture. The sets reduce each id to one entry, so it is released
    // once: two parts with index buffer 7 lead to a single release of 7.
    std::set<BufferId> buffers;
    std::set<TextureId> textures;
    for (MeshPart& part : mesh.parts) {
        if (part.indexBuffer != 0)
            buffers.insert(part.indexBuffer);
        for (BufferId& buffer : part.vertexBuffers) {
            if (buffer != 0)
                buffers.insert(buffer);
            buffer = 0;
        }
        part.indexBuffer = 0;
        // Without `freeTextures` the texture ids are dropped but not released, which suits
        // textures owned elsewhere.
        if (freeTextures) {
            if (part.texture != 0)
                textures.insert(part.texture);
            // `layerCount` is also capped by the array size, so a larger count cannot read past
            // `layerTextures`.
            for (int32_t i = 0; i < part.layerCount && i < MeshPart::kLayerCount; ++i) {
                if (part.layerTextures[i] != 0)
                    textures.insert(part.layerTextures[i]);
                part.layerTextures[i] = 0;
            }
        }
        part.texture = 0;
        part.layerCount = 0;
    }
    mesh.parts.clear();
    // The device of the first draw takes precedence; a mesh that has none recorded falls back to
    // the current device.
    IDevice* device = mesh.ownerDevice ? mesh.ownerDevice : currentDevice();
    for (BufferId buffer : buffers)
        IDevice::release(device, IDevice::ObjectKind::Buffer, buffer);
    for (TextureId texture : textures)
        IDevice::release(device, IDevice::ObjectKind::Texture, texture);
}

// Releases the parts' main textures but keeps the parts, their buffers and layer textures, so the
// geometry remains. Clearing each id stops a later `releaseParts` from releasing the same texture
// again.
void RenderableMesh::releasePartTextures(RenderableMesh& mesh)
{
    std::set<TextureId> textures;
    for (MeshPart& part : mesh.parts) {
        if (part.texture != 0)
            textures.insert(part.texture);
        part.texture = 0;
    }
    IDevice* device = mesh.ownerDevice ? mesh.ownerDevice : currentDevice();
    for (TextureId texture : textures)
        IDevice::release(device, IDevice::ObjectKind::Texture, texture);
}

} // namespace Render
