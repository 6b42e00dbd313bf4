// A renderable made of mesh parts, each drawn by the shader its material selects, placed in
// the world by a placement and a local matrix.
#pragma once
#include "Render/MeshPart.h"
#include "Render/Renderable.h"

#include <vector>

namespace Render {

class IDevice;

class RenderableMesh : public Renderable {
public:
    RenderableMesh();

    void releaseDeviceObjects() override;
    void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                uint32_t requestedPass) override;
    // Ray test in the mesh's own frame: 1 on a hit (with point and normal), 0 by default.
    virtual int intersectLocal(const double origin[3], const double direction[3], double hit[3], double normal[3]);

    // placement x local.
    Platform::Matrix4 worldMatrix() const;

    // Frees every distinct buffer of the parts (and with `freeTextures` their main and layer
    // textures) once each on the device that made them (see `ownerDevice`), from any thread,
    // then empties the part list.
    static void releaseParts(RenderableMesh& mesh, bool freeTextures);
    // Frees every distinct main texture of the parts the same way and zeroes those fields.
    static void releasePartTextures(RenderableMesh& mesh);

    // Kept for the owning layer.
    uint8_t layerFlags[2] = {0, 0};
    std::vector<MeshPart> parts;
    Platform::Matrix4 localMatrix;
    Platform::Matrix4 placementMatrix;
    // The device the parts' buffers and textures live on: set by whoever fills the parts, or
    // by the first draw, which shows the thread's device holds them. Null: the releasing
    // thread's device.
    IDevice* ownerDevice = nullptr;
};

} // namespace Render
