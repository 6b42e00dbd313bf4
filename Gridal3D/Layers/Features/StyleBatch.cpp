// Style batches.
#include "Features/StyleBatch.h"

#include "Features/Style.h"

namespace Features {

StyleBatch::StyleBatch()
{
    renderSettings.billboard = 1;
    // The scale range starts as wide as a float allows, so by itself it limits nothing.
    renderSettings.minScale = Style::kLowest;
    renderSettings.maxScale = Style::kHighest;
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        renderSettings.selectColor[i] = renderSettings.highlightColor[i] = red[i];
    renderSettings.selectBlendFactor = renderSettings.highlightBlendFactor = 0.0f;
}

StyleBatch::~StyleBatch()
{
    // Must come before `clear`, which destroys the meshes and polylines that hold the buffer and
    // texture ids to release.
    releaseDeviceObjects();
    clear();
}

// Of the icon group only the instances and hits are emptied. `spares` and `device` are left alone,
// so `clearForRebuild` can end with this call.
void StyleBatch::clear()
{
    for (auto& list : iconGroup.instances)
        list.clear();
    iconGroup.hits.clear();
    for (int kind = 0; kind < kGeometryKinds; ++kind) {
        openRuns[kind].reset();
        closedRuns[kind].reset();
    }
    for (auto& renderable : polylines)
        renderable.reset();
    flatParts.clear();
    extrudedParts.clear();
    flatOwners.clear();
    extrudedOwners.clear();
    flatMesh.reset();
    extrudedMesh.reset();
}

namespace {

// Keeps the map entries and the capacity of their lists, so a vertex count used before may remain
// as an entry with empty lists.
void emptyRuns(StyleBatch::PolylineSets& sets)
{
    for (auto& entry : sets) {
        entry.second.controlPoints.clear();
        entry.second.lengths.clear();
        entry.second.featureIds.clear();
    }
}

// Moves the runs into the spare slot, emptied; a slot already holding storage keeps it.
void keepRuns(std::shared_ptr<StyleBatch::PolylineSets>& runs, std::shared_ptr<StyleBatch::PolylineSets>& spare)
{
    // With the slot taken, the runs stay where they are and the `clear` that follows drops them.
    if (!runs || spare)
        return;
    emptyRuns(*runs);
    spare = std::move(runs);
}

template <class Part>
void keepParts(std::vector<Part>& parts, std::vector<Part>& spare)
{
    for (Part& part : parts) {
        part.indices.clear();
        part.vertices.clear();
        part.flags.clear();
        part.owners.clear();
        spare.push_back(std::move(part));
    }
    // Only moved-from shells are left here.
    parts.clear();
}

} // namespace

void StyleBatch::clearForRebuild()
{
    for (int kind = 0; kind < kGeometryKinds; ++kind) {
        keepRuns(openRuns[kind], spares.openRuns[kind]);
        keepRuns(closedRuns[kind], spares.closedRuns[kind]);
    }
    keepParts(flatParts, spares.flatParts);
    keepParts(extrudedParts, spares.extrudedParts);
    // Last, because it would otherwise free the storage set aside above.
    clear();
}

void StyleBatch::dropSpares()
{
    // Assigning a fresh object gives the storage back, whereas clearing the vectors would keep
    // their capacity.
    spares = Spares();
}

void StyleBatch::releaseDeviceObjects()
{
    // Null means nothing was uploaded yet, so there are no ids to release.
    if (!device)
        return;
    using Kind = Render::IDevice::ObjectKind;
    for (Render::RenderablePolygons* mesh : {flatMesh.get(), extrudedMesh.get()}) {
        if (!mesh)
            continue;
        for (const Render::RenderablePolygons::DrawEntry& entry : mesh->entries)
            for (Render::BufferId buffer :
                 {entry.indexBuffer, entry.positionBuffer, entry.flagsBuffer, entry.identifierBuffer})
                if (buffer > 0)
                    Render::IDevice::release(device, Kind::Buffer, buffer);
        // Forgetting the ids, here and for the pattern textures below, keeps a second call, such
        // as the destructor's, from releasing them twice.
        mesh->entries.clear();
    }
    for (auto& renderable : polylines) {
        if (renderable && renderable->patternTexture > 0) {
            Render::IDevice::release(device, Kind::Texture, renderable->patternTexture);
            renderable->patternTexture = 0;
        }
    }
}

} // namespace Features
