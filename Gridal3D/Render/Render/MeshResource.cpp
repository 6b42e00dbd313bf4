// Mesh resources: activation makes the mesh drawable, deactivation frees its device objects.
#include "Render/MeshResource.h"

#include "Resource/ResourceManager.h"

namespace Render {

// Wraps a mesh built in memory so that the resource system can show and free it. Both handle
// constructors end in the private activate, which hands the shared data to the manager, and the
// handle's destructor cancels that same data. The flags start at 0, so the mesh stays undrawable
// until the handler's own activate sets the drawable bit; deactivate releases the parts.
MeshResourceData::MeshResourceData(const RenderableMesh& mesh, bool freeTextures) : freeTextures(freeTextures)
{
    flags = 0;
    passMask = 0xFFFFFCFFu;
    parts = mesh.parts;
    layerFlags[1] = mesh.layerFlags[1];
    localMatrix = mesh.localMatrix;
    placementMatrix = mesh.placementMatrix;
    kind = mesh.kind;
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = mesh.boundsMin[i];
        boundsMax[i] = mesh.boundsMax[i];
    }
}

MeshResourceData::~MeshResourceData() = default;

bool MeshResourceData::activate()
{
    flags |= kDrawable;
    return true;
}

bool MeshResourceData::deactivate()
{
    releaseParts(*this, freeTextures);
    return true;
}

bool MeshResourceData::requiresRenderThread()
{
    return true;
}

bool MeshResourceData::isContextFree()
{
    return false;
}

MeshResource::MeshResource(int32_t ownerId, const RenderableMesh& mesh, bool freeTextures)
    : m_data(new MeshResourceData(mesh, freeTextures))
{
    activate(ownerId);
}

MeshResource::MeshResource(int32_t ownerId, const Foundation::SharedPtr<MeshResourceData>& data) : m_data(data)
{
    activate(ownerId);
}

void MeshResource::activate(int32_t ownerId)
{
    if (!m_data)
        return;
    // The owner is stored before the hand-over, so it is already set when the manager receives the
    // data. With no manager nothing is submitted.
    m_data->ownerId = ownerId;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->activate(m_data);
}

MeshResource::~MeshResource()
{
    if (!m_data)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(m_data);
}

} // namespace Render
