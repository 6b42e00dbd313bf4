// The 2D map layer's drawing, which turns the draw list into render items (a separator before each further service's tiles), puts the
// repeating background square under the view (or, without one, grey bands beyond the world's
// edges) and uploads changed colour tables.
#include "Map2D/Map2DLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/FrameDamage.h"
#include "Foundation/Bitmap.h"
#include "Compositing/LayerFrameContext.h"
#include "Map2D/ColorTableTexture.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/IDevice.h"
#include "Render/MeshResource.h"
#include "Render/RenderList.h"
#include "Render/TextureResource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Map2D {

namespace {

void addItem(Render::RenderList& list, Render::Renderable& renderable, int32_t layerId, uint32_t commandFlag)
{
    list.items.push_back(
        Render::RenderItem{&renderable, renderable.kind, 1.0f, static_cast<uint32_t>(layerId), commandFlag});
    list.passMask |= renderable.passMask;
}

// The unit square, textured across (u, v equal x, y), on the current device; empty without one.
Foundation::SharedPtr<Render::MeshResource> unitSquare(int32_t ownerId)
{
    Render::IDevice* device = currentDevice();
    if (!device)
        return Foundation::SharedPtr<Render::MeshResource>();
    // x, y, u, v, w: the unit square in triangle-strip order (u, v equal x, y).
    static const float kVertices[20] = {0, 0, 0, 0, -1, 1, 0, 1, 0, -1, 0, 1, 0, 1, -1, 1, 1, 1, 1, -1};
    // The shaders draw indexed triangles: the strip's two triangles.
    static const uint16_t kIndices[6] = {0, 1, 2, 2, 1, 3};
    Render::RenderableMesh mesh;
    Render::MeshPart part;
    part.vertexBuffers[0] = device->createVertexBuffer(sizeof(kVertices), kVertices, false);
    part.indexBuffer = device->createIndexBuffer(sizeof(kIndices), kIndices, false);
    part.firstVertex = 0;
    part.endVertex = 4;
    part.indexCount = 6;
    part.material.cullMode = 2;
    part.material.depthWrite = 0;
    part.boundsMax[0] = 1.0f;
    part.boundsMax[1] = 1.0f;
    mesh.parts.push_back(part);
    mesh.boundsMax[0] = 1.0;
    mesh.boundsMax[1] = 1.0;
    // The texture is the layer's: the mesh frees only its buffers.
    return Foundation::SharedPtr<Render::MeshResource>(new Render::MeshResource(ownerId, mesh, false));
}

} // namespace

void Map2DLayer::render(Compositing::LayerFrameContext& context)
{
    // Every frame, whatever the update rate: the step asks for the frame that runs the next one.
    handlePermanentQuery();

    // The update's record: the same camera and values, no render list.
    Compositing::LayerFrameContext frame = context;
    frame.renderList = nullptr;
    if (m_camera && frame.camera)
        m_camera->update(frame);

    bool reloadPending = false;
    for (IMap2DTileService* service : m_services) {
        if (!service->isVisible())
            continue;
        if (service->colorTableChanged)
            uploadColorTable(service);
        for (int i = 0; i < service->getSubLayerCount(); ++i) {
            if (service->selectSubLayer(i) && service->getReloadRequest() != 0)
                reloadPending = true;
        }
    }
    // A reload takes effect in this very frame.
    if (reloadPending)
        update(frame);
    // Updates come at the layer's update rate, yet a host may draw only when asked: ask for the
    // frames that carry the view on, and no others. A camera that moves asks for frames itself;
    // once it rests away from the view the last update saw, the next frame updates. While tiles
    // load, their arrivals and fades ask for frames; the frame after one that moved the view on
    // updates.
    Compositing::Composite* composite = getComposite();
    if (composite && context.camera) {
        const Platform::Matrix4& viewProjection = context.camera->viewProjectionMatrix;
        const auto same = [&viewProjection](const Platform::Matrix4& other) {
            return std::equal(viewProjection.m, viewProjection.m + 16, other.m);
        };
        if (!same(m_updatedViewProjection)) {
            if (same(m_renderedViewProjection))
                requestUpdate();
            else
                composite->requestRedraw();
        } else if (!m_visibleSetComplete && viewProgressed()) {
            // What this frame's resource step activated is taken up now: it shows in this very
            // frame, the tiles its retired jobs leave room for are asked for, and a view it
            // completes needs no further frame to find that out.
            update(frame);
            // Still loading, or a failed tile's retry to time: the next frame updates too (a
            // delayed frame is not asked for while a frame is already asked for).
            if (!m_visibleSetComplete || m_retryInMs >= 0)
                requestUpdate();
        }
        m_renderedViewProjection = viewProjection;
    }

    Render::RenderList* list = context.renderList;
    if (!list)
        return;

    if (!m_backgroundMesh)
        buildBackgroundMesh();
    if (m_backgroundMesh && m_defaultTexture && context.camera) {
        Render::MeshResourceData* mesh = m_backgroundMesh->data();
        const Render::TextureId texture = m_defaultTexture->textureId();
        if (mesh && !mesh->parts.empty() && texture != 0) {
            mesh->parts[0].texture = texture;
            // First in the frame, it meets only the cleared depth and passes everywhere: without
            // the test, a frame of map tiles alone needs no depth or stencil clear.
            mesh->parts[0].material.depthTest = list->items.empty() ? 0 : 1;
            placeBackground(*context.camera);
            addItem(*list, *mesh, getId(), 0);
        }
    }
    // A configured background already lies under the whole view.
    if (!m_defaultTexture && context.camera)
        drawBeyondTheWorld(*list, *context.camera);

    int32_t previousServiceId = m_services.empty() ? -1 : m_services.front()->getServiceId();
    for (const Foundation::SharedPtr<Map2DDrawTile>& tile : m_drawList) {
        tile->applyRenderOptions();
        if (!tile->isDrawable())
            continue;
        Render::Renderable* renderable = tile->renderable();
        if (!renderable)
            continue;
        if (tile->drawServiceId() != previousServiceId) {
            addItem(*list, m_serviceSeparator, getId(), 1);
            list->itemFlags |= 1u;
            previousServiceId = tile->drawServiceId();
        }
        addItem(*list, *renderable, getId(), 0);
    }
}

void Map2DLayer::reportDamage(Compositing::LayerFrameContext& context)
{
    if (!context.damage || !context.renderList)
        return;
    Compositing::DrawFingerprint f;
    for (const IMap2DTileService* service : m_services) {
        f.add(service);
        f.add(service->isVisible());
        // The drawing settings every tile's shader reads through its material.
        const Render::Map2DParameters& p = *service;
        f.addBytes(p.colorMatrix, sizeof(p.colorMatrix));
        f.addBytes(p.right, sizeof(p.right));
        f.addBytes(p.up, sizeof(p.up));
        f.add(p.colorTable.size());
        if (!p.colorTable.empty())
            f.addBytes(p.colorTable.data(), p.colorTable.size() * sizeof(p.colorTable[0]));
        f.add(p.colorTableTexture);
        f.addBytes(p.colorTableScale, sizeof(p.colorTableScale));
        f.addBytes(p.colorTableOffset, sizeof(p.colorTableOffset));
        f.addBytes(p.relativePosition, sizeof(p.relativePosition));
        f.add(p.planeDistance);
    }
    for (const Render::RenderItem& item : context.renderList->items) {
        if (item.layerId != static_cast<uint32_t>(getId()))
            continue;
        f.add(item.renderable);
        f.add(item.kind);
        f.add(item.flags);
        // Tiles and the background are meshes; the separator between services has no state.
        if (const auto* mesh = dynamic_cast<const Render::RenderableMesh*>(item.renderable))
            f.addMesh(*mesh);
    }
    if (f.value() != m_drawnFingerprint)
        context.damage->addAll();
    m_drawnFingerprint = f.value();
}

void Map2DLayer::placeBackground(const Platform::Camera& camera)
{
    double pixel = 0.0;
    if (camera.isOrthographic()) {
        const double extent = std::hypot(camera.orthoSize[0], camera.orthoSize[1]);
        const double diagonal = std::hypot(static_cast<double>(camera.viewportWidth),
                                           static_cast<double>(camera.viewportHeight));
        pixel = diagonal > 0.0 ? extent / diagonal : 0.0;
    } else {
        const double dx = camera.eye.x - camera.target.x;
        const double dy = camera.eye.y - camera.target.y;
        const double dz = camera.eye.z - camera.target.z;
        pixel = std::sqrt(dx * dx + dy * dy + dz * dz) * camera.pixelSize;
    }
    // The smallest power of two not below the pixel size (bounded for a degenerate camera).
    double scale = 1.0;
    for (int k = 0; k < 128 && scale < pixel; ++k)
        scale *= 2.0;
    const double side = 10000.0 * scale;
    const double tx = camera.target.x;
    const double ty = camera.target.y;
    const double x0 = tx - std::fmod(tx, side / 4.0) - side / 2.0;
    const double y0 = ty - std::fmod(ty, side / 4.0) - side / 2.0;

    Render::MeshResourceData& mesh = *m_backgroundMesh->data();
    Platform::Matrix4 transform = Platform::Matrix4::identity();
    transform.m[0] = side;
    transform.m[5] = side;
    transform.m[12] = x0;
    transform.m[13] = y0;
    mesh.localMatrix = transform;
    mesh.placementMatrix = Platform::Matrix4::identity();
}

void Map2DLayer::buildBackgroundMesh()
{
    Compositing::Composite* composite = getComposite();
    m_backgroundMesh = unitSquare(composite ? composite->getId() : 0);
}

void Map2DLayer::drawBeyondTheWorld(Render::RenderList& list, const Platform::Camera& camera)
{
    Compositing::Composite* composite = getComposite();
    const double world = composite ? composite->wrapWidth() : 0.0;
    if (!(world > 0.0) || !camera.isOrthographic())
        return;
    // The view's extent on the map: its four corners, turned as the view is.
    double low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
    for (const double sx : {-1.0, 1.0})
        for (const double sy : {-1.0, 1.0}) {
            const double ndc[4] = {sx, sy, 0.0, 1.0};
            double point[4];
            Platform::Matrix4::transform(point, camera.inverseViewProjectionMatrix, ndc);
            for (int axis = 0; axis < 2; ++axis) {
                low[axis] = std::min(low[axis], point[axis]);
                high[axis] = std::max(high[axis], point[axis]);
            }
        }
    const double edge = world / 2.0;
    const bool north = high[1] > edge, south = low[1] < -edge;
    if (!(north || south) || !std::isfinite(high[0] - low[0]) || !std::isfinite(high[1] - low[1]))
        return;
    const int32_t ownerId = composite->getId();
    if (!m_beyondTexture) {
        Foundation::Bitmap grey;
        grey.create(1, 1, 1, kBeyondTheWorldGrey);
        m_beyondTexture.reset(new Render::TextureResource(ownerId, grey, 1, 1, 0));
    }
    const Render::TextureId texture = m_beyondTexture->textureId();
    // Made on the render thread at the next activation: the frame after shows it.
    if (texture == 0) {
        composite->requestRedraw();
        return;
    }
    const double bands[2][2] = {{edge, high[1]}, {low[1], -edge}};
    for (int band = 0; band < 2; ++band) {
        if (band == 0 ? !north : !south)
            continue;
        if (!m_beyondMeshes[band])
            m_beyondMeshes[band] = unitSquare(ownerId);
        Render::MeshResourceData* mesh = m_beyondMeshes[band] ? m_beyondMeshes[band]->data() : nullptr;
        if (!mesh || mesh->parts.empty())
            continue;
        mesh->parts[0].texture = texture;
        mesh->parts[0].material.depthTest = list.items.empty() ? 0 : 1;
        Platform::Matrix4 transform = Platform::Matrix4::identity();
        transform.m[0] = high[0] - low[0];
        transform.m[5] = bands[band][1] - bands[band][0];
        transform.m[12] = low[0];
        transform.m[13] = bands[band][0];
        mesh->localMatrix = transform;
        mesh->placementMatrix = Platform::Matrix4::identity();
        addItem(list, *mesh, getId(), 0);
    }
}

void Map2DLayer::uploadColorTable(IMap2DTileService* service)
{
    Compositing::Composite* composite = getComposite();
    // An empty table makes no state for the service.
    Foundation::SharedPtr<Render::TextureResource> none;
    Foundation::SharedPtr<Render::TextureResource>& texture =
        service->colorTable.empty() ? none
                                    : m_serviceStates[static_cast<uint32_t>(service->getServiceId())].colorTableTexture;
    Map2D::uploadColorTable(*service, texture, composite ? composite->getId() : 0);
}

} // namespace Map2D
