// The model-level resource of a parametric model: loads the model's tree file on a decompress
// thread into leaf boxes, sizes, a centring matrix and the owner text, and keeps the material
// table texture its leaves share, built on the render thread at activation and again for each
// material added by command.
#pragma once
#include "Collision/KDopTree.h"
#include "Collision/TreeMaterial.h"
#include "Foundation/SharedPtr.h"
#include "Render/IDevice.h"
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"

#include <string>
#include <vector>

namespace Collision {

class kDropTreeNoDataResourceData : public Resource::Handler {
public:
    explicit kDropTreeNoDataResourceData(const std::string& url);
    ~kDropTreeNoDataResourceData() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    void onLoadFailed() override;
    // Build and destroy the material texture: render thread only.
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;

    // Appends a defined material and, when active, rebuilds the table; answers its index, or -1
    // when the table is full. Render thread.
    int addMaterial(const TreeMaterial& material);
    int materialCount() const { return static_cast<int>(fileMaterials.size() + definedMaterials.size()); }

    // Read for the failure message.
    std::string url;
    // 0: no texture (the model has no materials, or the resource is not active).
    Render::TextureId materialTexture = 0;
    int writtenMaterials = 0;
    KDopTree tree;
    std::vector<TreeMaterial> fileMaterials;
    std::vector<TreeMaterial> definedMaterials;
    // Six doubles per leaf (min x, y, z, max x, y, z) and one size per leaf, by leaf number.
    std::vector<double> leafBoxes;
    std::vector<float> leafSizes;
    // Column-major.
    double centring[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string ownerText;

private:
    void rebuildMaterialTable();

    // The device the texture was made on, for its destruction.
    Render::IDevice* m_textureDevice = nullptr;
};

// What a parametric layer keeps of its model's tree; destroying it cancels the request.
struct TreeHolder {
    TreeHolder() = default;
    ~TreeHolder();
    TreeHolder(const TreeHolder&) = delete;
    TreeHolder& operator=(const TreeHolder&) = delete;

    Foundation::SharedPtr<kDropTreeNoDataResourceData> resource;
};

// A holder whose resource loads the query's URL for the owner through the resource manager.
Foundation::SharedPtr<TreeHolder> createTree(int ownerId, const Resource::QueryOptions& query);
// Cancels the holder's request (deactivating an active resource) and drops the resource.
void releaseTree(TreeHolder& holder);

} // namespace Collision
