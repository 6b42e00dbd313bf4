// Style batches.
#include "Features/StyleBatch.h"

#include "Features/Style.h"

namespace Features {

StyleBatch::StyleBatch()
{
    renderSettings.billboard = 1;
    renderSettings.minScale = Style::kLowest;
    renderSettings.maxScale = Style::kHighest;
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        renderSettings.selectColor[i] = renderSettings.highlightColor[i] = red[i];
    renderSettings.selectBlendFactor = renderSettings.highlightBlendFactor = 0.0f;
}

StyleBatch::~StyleBatch()
{
    releaseDeviceObjects();
    clear();
}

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

void StyleBatch::releaseDeviceObjects()
{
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
