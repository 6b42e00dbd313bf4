// One parametric leaf at one level of detail: loads its file into batches and object ranges
// (decompress thread), uploads them as mesh parts on activation (render thread), and draws
// per-object index ranges so that hiding, isolating and recolouring objects rebuild draw parts
// over the same buffers.
#pragma once
#include "Parametrics/IndexRange.h"
#include "Parametrics/LeafFile.h"
#include "Parametrics/ModelState.h"
#include "Render/IDevice.h"
#include "Render/MeshPart.h"
#include "Render/ParametricParameters.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Parametrics {

// The parts of one custom material: one range list per batch, drawn with the material's override.
struct MaterialBucket {
    std::unique_ptr<Render::RenderableMesh> mesh;
    std::vector<std::vector<IndexRange>> ranges;
    Render::ParametricParameters materialOverride;
};

class ParametricsHandler : public Resource::Handler {
public:
    // The handler shares `model` with its layer; the load step reads nothing of it.
    ParametricsHandler(int32_t ownerId, float minArea, int32_t subdivisions,
                       Foundation::SharedPtr<const ModelState> model);
    ~ParametricsHandler() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;

    // The load step over a whole file.
    bool decode(const uint8_t* bytes, size_t size);

    // Gives the objects of `objects` this leaf holds a bucket of `material` (tree materials only).
    void assignMaterial(const std::set<int32_t>& objects, int32_t material);
    void markRangesDirty() { rangesDirty = true; }
    // Redistributes the object ranges among the main renderable and the buckets when dirty.
    void rebuildRanges();
    bool containsAnyObject(const std::set<int32_t>& objects) const;
    // Writes up to `capacity` entries of `objectId` from `cursor` on; the cursor ends after the
    // last entry scanned, or -1 once the scan has passed the last entry. Answers the count.
    int findObjectRanges(int32_t objectId, const ObjectRange** out, int capacity, int& cursor) const;
    // Every bucket mesh that exists, by ascending material index.
    void collectBucketRenderables(std::vector<Render::RenderableMesh*>& out) const;

    bool usesTreeMaterials() const { return m_settings.treeMaterials; }
    const LeafSettings& settings() const { return m_settings; }

    // The tessellation new handlers take: the element decoder unless a test stands one in.
    static ElementTessellator defaultTessellator;
    // How this handler's elements are tessellated; may be changed before the load.
    ElementTessellator tessellate = defaultTessellator;
    // Decode products; the batches and the per-leaf table are freed by activation.
    LeafContent content;
    Render::TextureId materialTexture = 0;
    std::unique_ptr<Render::RenderableMesh> mainRenderable;
    // One per batch: the part over the batch's whole buffers that every drawn part copies.
    std::vector<Render::MeshPart> baseParts;
    std::vector<std::vector<IndexRange>> baseRanges;
    std::map<int32_t, MaterialBucket> buckets;
    Render::ParametricParameters baseOverride{0.0f, 0};
    bool rangesDirty = false;

private:
    std::unique_ptr<Render::RenderableMesh> newMesh() const;
    void uploadBatch(Render::IDevice& device, size_t batchIndex);

    LeafSettings m_settings;
    Foundation::SharedPtr<const ModelState> m_model;
    // The device of the handler's own material texture, for its destruction.
    Render::IDevice* m_textureDevice = nullptr;
};

} // namespace Parametrics
