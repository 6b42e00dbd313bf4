// Style batches.
#include "Features/StyleBatch.h"

#include "Features/Style.h"

#include <iterator>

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

namespace {

void emptyRuns(StyleBatch::PolylineSets& sets)
{
    for (auto& entry : sets) {
        entry.second.controlPoints.clear();
        entry.second.lengths.clear();
        entry.second.featureIds.clear();
    }
}

// Moves the runs into the spare slot, emptied; a slot already holding storage keeps it.
void keepRuns(std::unique_ptr<StyleBatch::PolylineSets>& runs, std::unique_ptr<StyleBatch::PolylineSets>& spare)
{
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
    parts.clear();
}

} // namespace

void StyleBatch::clearForRebuild()
{
    for (int kind = 0; kind < kGeometryKinds; ++kind) {
        keepRuns(openRuns[kind], spares.openRuns[kind]);
        keepRuns(closedRuns[kind], spares.closedRuns[kind]);
    }
    for (int kind = 0; kind < kPolylineKinds; ++kind) {
        if (!polylines[kind])
            continue;
        for (auto copy : {std::make_pair(&polylines[kind]->openLines, &spares.openCopies[kind]),
                          std::make_pair(&polylines[kind]->closedLines, &spares.closedCopies[kind])}) {
            emptyRuns(*copy.first);
            if (copy.second->empty())
                copy.second->swap(*copy.first);
        }
    }
    keepParts(flatParts, spares.flatParts);
    keepParts(extrudedParts, spares.extrudedParts);
    clear();
}

void StyleBatch::dropSpares()
{
    spares = Spares();
}

void assignRuns(const StyleBatch::PolylineSets* from, StyleBatch::PolylineSets& to)
{
    if (!from) {
        to.clear();
        return;
    }
    for (auto at = to.begin(); at != to.end();)
        at = from->count(at->first) ? std::next(at) : to.erase(at);
    for (const auto& entry : *from) {
        Render::RenderablePolylines::LineGroup& group = to[entry.first];
        group.controlPoints = entry.second.controlPoints;
        group.lengths = entry.second.lengths;
        group.featureIds = entry.second.featureIds;
    }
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
