// A mesh built in memory, shown and released on the render thread through the resource
// system: the data is activated directly (nothing is loaded) and, when the handle is dropped,
// deactivated, which destroys its device buffers (and, when asked, its textures).
#pragma once
#include "Foundation/SharedPtr.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <cstdint>

namespace Render {

class MeshResourceData : public Resource::Handler, public RenderableMesh {
public:
    // Takes over the mesh's parts (buffers, textures, materials), its second flag byte,
    // matrices, kind and bounds; the source must not release them afterwards. Not drawable
    // until activated; drawn in every pass but the selection blur and screen-space overlay.
    MeshResourceData(const RenderableMesh& mesh, bool freeTextures);
    ~MeshResourceData() override;

    // Makes the mesh drawable.
    bool activate() override;
    // Destroys every distinct buffer (and with the flag every distinct texture) once.
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;

    bool freeTextures = false;
};

class MeshResource {
public:
    MeshResource(int32_t ownerId, const RenderableMesh& mesh, bool freeTextures);
    // Adopts mesh data made elsewhere (a derived mesh kind).
    MeshResource(int32_t ownerId, const Foundation::SharedPtr<MeshResourceData>& data);
    ~MeshResource();
    MeshResource(const MeshResource&) = delete;
    MeshResource& operator=(const MeshResource&) = delete;

    MeshResourceData* data() const { return m_data.get(); }
    const Foundation::SharedPtr<MeshResourceData>& sharedData() const { return m_data; }

private:
    void activate(int32_t ownerId);

    Foundation::SharedPtr<MeshResourceData> m_data;
};

} // namespace Render
