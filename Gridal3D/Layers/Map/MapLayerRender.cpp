// The generic map layer's drawing: one render item per ready tile the camera sees, a depth clear
// between services so that a later (higher-priority) service always covers an earlier one, the
// composite's marker drawn over the tiles under it, and each service's colour table on the device.
#include "Map/MapLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Map2D/ColorTableTexture.h"
#include "Map2D/IMap2DTileService.h"
#include "MapGeometry/PoleCap.h"
#include "Platform/Camera.h"
#include "Render/Material.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"

#include <algorithm>
#include <cmath>

namespace Map {

namespace {

// The largest finite float, held as a double so that clamping happens before any narrowing.
constexpr double kFloatMax = 3.4028234663852886e38;

// Queues one item and merges its flags and pass mask into the list's totals. The item takes the
// renderable's address, so the renderable must stay alive and in place while the list is in use.
void addItem(Render::RenderList& list, Render::Renderable& renderable, uint32_t kind, int32_t layerId, uint32_t flags)
{
    list.items.push_back(Render::RenderItem{&renderable, kind, 1.0f, static_cast<uint32_t>(layerId), flags});
    list.itemFlags |= flags;
    list.passMask |= renderable.passMask;
}

// Infinities become the largest float of their sign. NaN becomes +kFloatMax, because std::min
// returns its first argument when the comparison fails.
double clampFloat(double value)
{
    return std::max(-kFloatMax, std::min(kFloatMax, value));
}

} // namespace

// The order of the items matters: pole caps, then tiles with depth clears between services, then
// marker overlays, then the optional final clear. The items point into m_markerOverlays, so
// rebuilding the overlays invalidates a list filled earlier.
void MapLayer::render(Compositing::LayerFrameContext& context)
{
    Render::RenderList* list = context.renderList;
    if (!list)
        return;
    {
        std::lock_guard<std::mutex> lock(m_activeTilesMutex);
        // On the globe, with tiles to close them to, the caps first: the first service's tiles
        // share their depth.
        if (m_geocentric && !m_activeTiles.empty())
            for (const std::unique_ptr<MapGeometry::PoleCap>& cap : m_poleCaps)
                if (Render::RenderableMesh* drawable = cap ? cap->renderable() : nullptr)
                    addItem(*list, *drawable, drawable->kind, getId(), 0);
        // Only queued tiles update these two. With tiles of services 3, 3, 5 the items are tile,
        // tile, clear, tile; if the last is culled, no clear is added. Tiles of one service have
        // to be adjacent, since 3, 5, 3 would clear twice.
        bool added = false;
        int32_t previousServiceId = 0;
        for (const TilePtr& tile : m_activeTiles) {
            Render::RenderableMesh* renderable = tile->renderable;
            if (!renderable || !tile->isReady())
                continue;
            const double box[6] = {renderable->boundsMin[0], renderable->boundsMin[1], renderable->boundsMin[2],
                                   renderable->boundsMax[0], renderable->boundsMax[1], renderable->boundsMax[2]};
            // Without a camera nothing is culled.
            if (context.camera && !context.camera->isBoxVisible(box))
                continue;
            const int32_t serviceId = tile->key.key.serviceId;
            // Flag 1: the clear runs in the shadow pass too.
            if (added && serviceId != previousServiceId)
                addItem(*list, m_clearCommand, m_clearCommand.kind, getId(), 1);
            addItem(*list, *renderable, renderable->kind, getId(), 0);
            added = true;
            previousServiceId = serviceId;
        }
        for (MarkerOverlay& overlay : m_markerOverlays)
            addItem(*list, overlay.mesh, overlay.kind, getId(), 0);
    }
    // This clear is added even when no tile was queued. Unlike the clears between services it
    // carries no flag.
    if (m_clearDepth)
        addItem(*list, m_clearCommand, m_clearCommand.kind, getId(), 0);
}

// Makes the template that buildMarkerOverlays copies for each overlay. Until it exists, no
// overlays are built. Its pass mask has every bit set except 256 and 512.
void MapLayer::createSharedTileMesh()
{
    Render::RenderableMesh mesh;
    mesh.passMask = ~(256u | 512u);
    m_sharedTileMesh.reset(new Render::MeshResource(compositeId(), mesh, false));
}

// Old overlays are dropped before any early return, so a missing marker or template leaves none
// behind. Each tile that meets the marker's box then gets a copy of its mesh parts with an overlay
// material.
void MapLayer::buildMarkerOverlays(const Compositing::LayerFrameContext& context)
{
    m_markerOverlays.clear();
    if (!context.renderOptions || !m_sharedTileMesh || !m_sharedTileMesh->data())
        return;
    const Compositing::RenderOptions& options = *context.renderOptions;
    const double radius = options.markerRadius;
    // Written as a negation so that a NaN radius is turned away along with zero and negative ones.
    if (!(radius > 0.0))
        return;
    const double centre[3] = {options.markerPosition.x, options.markerPosition.y, options.markerPosition.z};
    double marker[6];
    for (int axis = 0; axis < 3; ++axis) {
        // A centre of 100 with radius 20 gives 80 to 120 on this axis. A NaN centre gives
        // kFloatMax for both ends, a box that no tile with finite float bounds can overlap.
        const double low = clampFloat(centre[axis] - radius);
        const double high = clampFloat(centre[axis] + radius);
        marker[axis] = std::min(low, high);
        marker[axis + 3] = std::max(low, high);
    }
    std::lock_guard<std::mutex> lock(m_activeTilesMutex);
    for (const TilePtr& tile : m_activeTiles) {
        const Render::RenderableMesh* renderable = tile->renderable;
        if (!renderable)
            continue;
        // The comparisons are strict, so touching is not enough: a tile from 120 to 200 misses a
        // marker box ending at 120.
        bool overlaps = true;
        for (int axis = 0; axis < 3; ++axis) {
            overlaps = overlaps && renderable->boundsMin[axis] < marker[axis + 3] &&
                       renderable->boundsMax[axis] > marker[axis];
        }
        if (!overlaps)
            continue;
        MarkerOverlay overlay;
        // Starting from the template gives the overlay the template's pass mask instead of the
        // tile's. Bounds and matrices are then taken from the tile so that both lie in the same
        // place.
        overlay.mesh = *m_sharedTileMesh->data();
        std::copy(renderable->boundsMin, renderable->boundsMin + 3, overlay.mesh.boundsMin);
        std::copy(renderable->boundsMax, renderable->boundsMax + 3, overlay.mesh.boundsMax);
        overlay.mesh.localMatrix = renderable->localMatrix;
        overlay.mesh.placementMatrix = renderable->placementMatrix;
        overlay.mesh.parts.clear();
        bool first = true;
        for (const Render::MeshPart& part : renderable->parts) {
            Render::MeshPart copy = part;
            // The part is copied by value, so these material changes leave the tile's own material
            // as it was.
            copy.material.shaderName = Render::ShaderNames::tileOverlay;
            copy.material.shaderIndex = -1;
            copy.material.depthTest = 1;
            copy.material.depthFunction = 5;
            copy.material.blendMode = BlendModes::Alpha;
            // Only the first part writes depth; the later ones test against it without changing
            // it.
            copy.material.depthWrite = first ? 1 : 0;
            first = false;
            overlay.mesh.parts.push_back(copy);
        }
        overlay.kind = renderable->kind;
        overlay.mesh.kind = renderable->kind;
        overlay.mesh.flags |= Render::Renderable::kDrawable;
        // The copy only borrows the tile's buffers: it never frees them.
        overlay.mesh.ownerDevice = renderable->ownerDevice;
        m_markerOverlays.push_back(std::move(overlay));
    }
}

// The texture slot lives in the record kept under the service's id, so a later call for the same
// service reaches the same slot.
void MapLayer::updateColorTable(Map2D::IMap2DTileService& service)
{
    // An empty table makes no record for the service.
    Foundation::SharedPtr<Render::TextureResource> none;
    Map2D::uploadColorTable(service, service.colorTable.empty() ? none : m_serviceTiles[service.serviceId].colorTable,
                            compositeId());
}

} // namespace Map
