/*
 * Turns a decoded leaf into buffers and from then on redraws it by index ranges alone. onLoad
 * fills `content` without touching the device; activate uploads each non-empty batch, records it
 * in `baseParts` and frees the decoded copies. After that a command alters the shared model state
 * and marks the handler dirty, and rebuildRanges sorts the objects' ranges into the main mesh or a
 * material bucket. The parts of both are copies of `baseParts` and share its buffers, so
 * `baseParts` is the list deactivate frees them by.
 */
#include "Parametrics/ParametricsHandler.h"

#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Render/Material.h"
#include "Render/RenderableKind.h"
#include "Resource/Job.h"

#include <algorithm>
#include <utility>

namespace Parametrics {

namespace {

// Every pass but the selection blur and the screen overlay.
constexpr uint32_t kLeafPassMask = 0xFFFFFCFFu;

// The parts of `ranges` (one list per batch) as copies of the base parts.
void addRangeParts(Render::RenderableMesh& mesh, const std::vector<Render::MeshPart>& baseParts,
                   const std::vector<std::vector<IndexRange>>& ranges, Render::ParametricParameters* materialOverride)
{
    // Copies share the base part's buffers and differ in index window and material parameters.
    // `materialOverride` is stored as a pointer, so it must outlive the parts; null leaves them
    // without an override. A range from 30 to 90 becomes firstIndex 30 and indexCount 60.
    for (size_t b = 0; b < ranges.size() && b < baseParts.size(); ++b) {
        for (const IndexRange& range : ranges[b]) {
            Render::MeshPart part = baseParts[b];
            part.firstIndex = static_cast<int32_t>(range.first);
            part.indexCount = static_cast<int32_t>(range.end - range.first);
            part.material.parameters = materialOverride;
            mesh.parts.push_back(part);
        }
    }
}

} // namespace

ElementTessellator ParametricsHandler::defaultTessellator = decodeParametricElement;

ParametricsHandler::ParametricsHandler(int32_t owner, float minArea, int32_t subdivisions,
                                       Foundation::SharedPtr<const ModelState> model)
    : m_model(std::move(model))
{
    ownerId = owner;
    m_settings.ownerId = owner;
    m_settings.minArea = minArea;
    m_settings.subdivisions = subdivisions;
    // Whether the leaf draws from the tree's material texture is settled here for its whole life,
    // since the decode step takes it from the settings. `m_model` is read because `model` has been
    // moved from.
    materialTexture = m_model ? m_model->treeMaterialTexture() : 0;
    m_settings.treeMaterials = materialTexture > 0;
}

ParametricsHandler::~ParametricsHandler() = default;

Resource::LoadState ParametricsHandler::onLoad(Resource::Job& job)
{
    if (job.data.size() < 1)
        return Resource::LoadStateNextSource;
    return decode(job.data.data(), static_cast<size_t>(job.data.size())) ? Resource::LoadStateLoaded
                                                                          : Resource::LoadStateNextSource;
}

bool ParametricsHandler::decode(const uint8_t* bytes, size_t size)
{
    return decodeLeaf(bytes, size, m_settings, content, tessellate);
}

bool ParametricsHandler::requiresRenderThread()
{
    return true;
}

bool ParametricsHandler::isContextFree()
{
    return false;
}

std::unique_ptr<Render::RenderableMesh> ParametricsHandler::newMesh() const
{
    auto mesh = std::make_unique<Render::RenderableMesh>();
    mesh->kind = Render::kKindMeshColoured;
    mesh->passMask = kLeafPassMask;
    mesh->flags |= Render::Renderable::kDrawable;
    // A copy: a later change of the model matrix does not reach a mesh that already exists.
    if (m_model)
        mesh->localMatrix = m_model->modelMatrix;
    return mesh;
}

bool ParametricsHandler::activate()
{
    // Buffers still in place are released first, because `baseParts`, the list they are freed by,
    // is about to be replaced.
    if (mainRenderable)
        deactivate();
    Render::IDevice* device = currentDevice();
    // The tree's texture is borrowed and read again, as it may have changed since construction.
    // The leaf's own texture is created here, and setting m_textureDevice is what marks it as the
    // handler's to destroy.
    if (m_settings.treeMaterials) {
        materialTexture = m_model ? m_model->treeMaterialTexture() : 0;
    } else if (device && content.materialTable.texels.size() == LeafMaterialTable::kBytes) {
        materialTexture = device->createTexture(Render::kTexture2D, LeafMaterialTable::kSide, LeafMaterialTable::kSide,
                                                Render::PixelFormats::RGBA8, 0);
        device->uploadTexture(materialTexture, 0, content.materialTable.texels.data());
        m_textureDevice = device;
    }
    // Assigning a new vector gives the memory back, which clear() would not; the batches below are
    // freed the same way once they are uploaded.
    content.materialTable.texels = std::vector<uint8_t>();

    const size_t batchCount = content.batches.size();
    if (batchCount > 0) {
        baseParts.assign(batchCount, Render::MeshPart());
        baseRanges.assign(batchCount, std::vector<IndexRange>());
        for (auto& bucket : buckets)
            bucket.second.ranges.resize(batchCount);
    }
    for (size_t b = 0; b < batchCount; ++b) {
        // An empty batch gets no buffers but keeps its slot, so batch indices stay valid. Its
        // objects are renamed -1, which keeps lookups by their former id from finding these
        // entries.
        if (content.batches[b].indices.empty()) {
            for (ObjectRange& entry : content.objects) {
                if (entry.batchIndex == static_cast<int32_t>(b))
                    entry.objectId = -1;
            }
        } else if (device) {
            uploadBatch(*device, b);
        }
    }
    content.batches = std::vector<ElementBatch>();

    if (m_model) {
        // Turns object-to-material into material-to-objects, so each material is assigned once:
        // {4: 7, 5: 7, 9: 8} becomes {7: {4, 5}, 8: {9}}. It follows the sizing of `baseParts`
        // because new buckets take their list count from it.
        std::map<int32_t, std::set<int32_t>> byMaterial;
        for (const auto& assignment : m_model->materialAssignments)
            byMaterial[assignment.second].insert(assignment.first);
        for (const auto& material : byMaterial)
            assignMaterial(material.second, material.first);
    }
    // uploadBatch has added whole batches; the first rebuild replaces them with ranges that
    // respect the hidden, isolated and assigned objects.
    rangesDirty = true;
    return true;
}

void ParametricsHandler::uploadBatch(Render::IDevice& device, size_t b)
{
    const ElementBatch& batch = content.batches[b];
    // Made with the first non-empty batch, so a leaf without geometry has no main mesh and
    // rebuildRanges has nothing to do.
    if (!mainRenderable) {
        mainRenderable = newMesh();
        mainRenderable->ownerDevice = &device;
    }
    Render::MeshPart part;
    part.indexBuffer = device.createIndexBuffer(static_cast<int32_t>(batch.indices.size() * sizeof(uint16_t)),
                                                batch.indices.data(), false);
    part.vertexBuffers[0] = device.createVertexBuffer(
        static_cast<int32_t>(batch.vertices.size() * sizeof(ParametricVertex)), batch.vertices.data(), false);
    part.vertexBuffers[1] =
        device.createVertexBuffer(static_cast<int32_t>(batch.ids.size() * sizeof(uint32_t)), batch.ids.data(), false);
    part.indexType = 1;
    part.indexCount = static_cast<int32_t>(batch.indices.size());
    part.endVertex = static_cast<int32_t>(batch.vertices.size());
    part.texture = materialTexture;
    part.material.cullMode = m_model ? m_model->cullMode : 2;
    part.material.shaderName = Render::ShaderNames::parametricMesh;
    baseParts[b] = part;
    baseRanges[b] = {IndexRange{0, static_cast<uint32_t>(batch.indices.size())}};
    mainRenderable->parts.push_back(part);

    const Platform::Matrix4 matrix = m_model ? m_model->modelMatrix : Platform::Matrix4::identity();
    for (size_t i = 0; i < content.objects.size(); ++i) {
        const ObjectRange& entry = content.objects[i];
        if (entry.batchIndex != static_cast<int32_t>(b))
            continue;
        ObjectBox& box = content.objectBoxes[i];
        // Boxes and objects run in parallel, one box per entry. Walking the indices finds the
        // vertices the object uses; one shared by several triangles is met again without effect.
        // The box grows in placed coordinates, after the model matrix.
        for (uint32_t k = entry.firstIndex; k < entry.endIndex && k < batch.indices.size(); ++k) {
            const ParametricVertex& vertex = batch.vertices[batch.indices[k]];
            const double position[4] = {vertex.x, vertex.y, vertex.z, 1.0};
            double placed[4];
            Platform::Matrix4::transform(placed, matrix, position);
            for (int axis = 0; axis < 3; ++axis) {
                box.min[axis] = std::min(box.min[axis], static_cast<float>(placed[axis]));
                box.max[axis] = std::max(box.max[axis], static_cast<float>(placed[axis]));
            }
        }
    }
}

bool ParametricsHandler::deactivate()
{
    if (mainRenderable) {
        // Every batch buffer once more, so that each is freed exactly once.
        mainRenderable->parts = baseParts;
        Render::RenderableMesh::releaseParts(*mainRenderable, false);
        mainRenderable.reset();
        baseParts.clear();
    }
    // The bucket parts named the freed buffers.
    for (auto& bucket : buckets) {
        if (bucket.second.mesh)
            bucket.second.mesh->parts.clear();
    }
    if (materialTexture != 0 && m_textureDevice) {
        m_textureDevice->destroyTexture(materialTexture);
        materialTexture = 0;
    }
    m_textureDevice = nullptr;
    return true;
}

void ParametricsHandler::assignMaterial(const std::set<int32_t>& objects, int32_t material)
{
    if (!m_settings.treeMaterials) {
        Foundation::logWarning("Custom materials are not supported for this data.");
        return;
    }
    if (objects.empty())
        return;
    for (const ObjectRange& entry : content.objects) {
        if (!objects.count(entry.objectId))
            continue;
        MaterialBucket& bucket = buckets[material];
        if (!bucket.mesh) {
            // Ranges are not filled here: the bucket gets one empty list per batch, and
            // rebuildRanges fills them from the model's assignments.
            bucket.materialOverride = Render::ParametricParameters{0.0f, material};
            bucket.ranges.assign(baseParts.size(), std::vector<IndexRange>());
            bucket.mesh = newMesh();
        }
        rangesDirty = true;
    }
}

void ParametricsHandler::rebuildRanges()
{
    if (!mainRenderable || !rangesDirty)
        return;
    const size_t batchCount = baseParts.size();
    // Clears just the batches some object names. A batch without any object entry keeps its full
    // range from the upload and is drawn whole.
    for (const ObjectRange& entry : content.objects) {
        if (entry.batchIndex >= 0 && static_cast<size_t>(entry.batchIndex) < batchCount)
            baseRanges[static_cast<size_t>(entry.batchIndex)].clear();
    }
    for (auto& bucket : buckets) {
        for (std::vector<IndexRange>& list : bucket.second.ranges)
            list.clear();
    }

    const ModelState empty;
    const ModelState& model = m_model ? *m_model : empty;
    for (const ObjectRange& entry : content.objects) {
        // Isolation replaces the hidden set and is not combined with it: with hidden {3} and
        // isolated {3, 4}, both 3 and 4 are drawn; with isolation off, 3 is left out and 4 is
        // drawn.
        const bool taken =
            model.isolationEnabled ? model.isolated.count(entry.objectId) != 0 : model.hidden.count(entry.objectId) == 0;
        if (!taken || entry.batchIndex < 0 || static_cast<size_t>(entry.batchIndex) >= batchCount)
            continue;
        const size_t b = static_cast<size_t>(entry.batchIndex);
        std::vector<IndexRange>* target = &baseRanges[b];
        const auto assigned = model.materialAssignments.find(entry.objectId);
        if (assigned != model.materialAssignments.end()) {
            const auto bucket = buckets.find(assigned->second);
            if (bucket != buckets.end() && b < bucket->second.ranges.size())
                target = &bucket->second.ranges[b];
        }
        insertRange(*target, entry.firstIndex, entry.endIndex);
    }

    for (auto& bucket : buckets) {
        if (!bucket.second.mesh)
            continue;
        bucket.second.mesh->parts.clear();
        // The pointer to the bucket's own override stays valid because map entries do not move.
        addRangeParts(*bucket.second.mesh, baseParts, bucket.second.ranges, &bucket.second.materialOverride);
    }
    mainRenderable->parts.clear();
    Render::ParametricParameters* overridden = nullptr;
    if (model.overrideBaseMaterials) {
        baseOverride.materialOverride = model.overrideMaterial;
        overridden = &baseOverride;
    }
    addRangeParts(*mainRenderable, baseParts, baseRanges, overridden);
    rangesDirty = false;
}

bool ParametricsHandler::containsAnyObject(const std::set<int32_t>& objects) const
{
    return std::any_of(content.objects.begin(), content.objects.end(),
                       [&](const ObjectRange& entry) { return objects.count(entry.objectId) != 0; });
}

// Pages through the object table. 250 matches with a capacity of 100 come back as 100, 100 and 50.
// `capacity` must be above 0, or the cursor would stand still and a caller looping until -1 would
// never end.
int ParametricsHandler::findObjectRanges(int32_t objectId, const ObjectRange** out, int capacity, int& cursor) const
{
    if (cursor < 0)
        return 0;
    int count = 0;
    size_t i = static_cast<size_t>(cursor);
    for (; i < content.objects.size() && count < capacity; ++i) {
        if (content.objects[i].objectId == objectId)
            out[count++] = &content.objects[i];
    }
    cursor = i >= content.objects.size() ? -1 : static_cast<int>(i);
    return count;
}

// Buckets left without parts are listed too. The meshes stay the handler's, and the previous
// contents of `out` are dropped.
void ParametricsHandler::collectBucketRenderables(std::vector<Render::RenderableMesh*>& out) const
{
    out.clear();
    for (const auto& bucket : buckets) {
        if (bucket.second.mesh)
            out.push_back(bucket.second.mesh.get());
    }
}

} // namespace Parametrics
