// Decoding, meshing, uploading, fading and hit-testing one raster tile of the map layer.
#include "Map/Tile/RasterTileData.h"

#include "Animation/AnimationList.h"
#include "Foundation/BitmapEffectList.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/TileImage.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Orvex/IProjection.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Resource/Job.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Map {

namespace {

// Every pass but the selection blur and the screen overlay.
constexpr uint32_t kTilePasses = 0xFFFFFCFFu;
// An alpha at or above this counts as opaque.
constexpr float kOpaqueAlpha = 0.99999988f;

using Map2D::TileImage::kFadeTolerance;

// Depth test and depth write are switched together, so a tile that is still fading neither hides
// what lies behind it nor is hidden by depth.
void setDepth(Render::Material& material, bool on)
{
    material.depthTest = on ? 1 : 0;
    material.depthWrite = on ? 1 : 0;
}

} // namespace

// Reads all that the load needs from the service on construction, so that onLoad works from the
// copied values and pointers. Without a service the corners stay unset and the other members keep
// their defaults.
RasterTileData::RasterTileData(Map2D::IMap2DTileService* service, const Platform::TileKey& key, int64_t blending,
                               bool filteringFlag, bool depthTestFlag)
    : blendingTime(blending), filtering(filteringFlag), depthTest(depthTestFlag), m_key(key)
{
    kind = Render::kKindMeshTextured;
    passMask = kTilePasses;
    if (!service)
        return;
    // All four channels take the opacity: premultiplied images need red, green and blue scaled as
    // well, while others use only the fourth.
    std::fill(colour, colour + 4, service->alpha);
    m_declaredPremultiplied = (service->flags & Map2D::IMap2DTileService::FlagPremultipliedAlpha) != 0;
    m_packing = service->pack16Bit ? Map2D::TileImage::Packing::RGB565 : Map2D::TileImage::Packing::EightBit;
    premultiplied = m_declaredPremultiplied;
    geometryService = service->mapGeometryService;
    projection = service->projection;
    retriesLeft.store(service->retry);
    effects = service->getBitmapEffects();
    m_height = service->heightOffset;

    service->tileCorners(m_key, corners);
    service->textureCorners(corners, cornerTexCoords);
    cornersReady = true;
    // The call stands before `&&` on purpose: the other way round, one failed corner would skip
    // the conversion of those after it. One failure is enough to rule out the plain quad in
    // buildGeometry.
    for (int i = 0; i < 4; ++i)
        cornersReady = service->cornerToWorld(corners[i], cornerPositions[i]) && cornersReady;
}

RasterTileData::~RasterTileData()
{
    // Normally deactivated or unloaded before; the device objects are freed from any thread.
    if (!parts.empty())
        releaseDeviceParts();
}

// Answers a copy made under the lock, because setBounds can change the bounds on the render thread
// while a load thread builds the mesh.
Platform::TileKey RasterTileData::tileKey() const
{
    std::lock_guard<std::mutex> lock(m_keyMutex);
    return m_key;
}

// Works on `m_staged` alone for mesh and pixels and leaves the drawn members untouched, so the
// present tile can be drawn while a reload runs; activate moves the result over.
Resource::LoadState RasterTileData::onLoad(Resource::Job& job)
{
    m_staged = Staged();
    // The mesh is built only on request. A reload for a new picture alone stages no mesh, and
    // activate then uploads the present one again.
    if (geometryPending.load() && !job.isCancelled()) {
        const Resource::LoadState state = buildGeometry(job);
        if (state != Resource::LoadStateLoaded)
            return state;
    }
    loadJobFlag.store(false);

    if (Map2D::TileImage::decode(job.data, job.options.url, m_staged.image, m_staged.mask)
        != Map2D::TileImage::Decoded::Images)
        return Resource::LoadStateNextSource;
    Map2D::TileImage::Prepared prepared;
    if (!Map2D::TileImage::prepare(m_staged.image, m_staged.mask, m_declaredPremultiplied, effects.get(), m_packing, prepared))
        return Resource::LoadStateNextSource;
    // Whether there is alpha, and whether it is premultiplied, is settled per image by prepare and
    // can differ from what the service declares. The results are staged, as the render thread
    // still uses the old ones.
    m_staged.hasAlpha = prepared.hasAlpha;
    m_staged.premultiplied = prepared.premultiplied;
    return Resource::LoadStateLoaded;
}

// Picks one of three meshes: a quad through the converted corners if all four could be converted,
// otherwise a mesh from the geometry service, otherwise a flat quad at height 0 from the tile's
// own corners.
Resource::LoadState RasterTileData::buildGeometry(Resource::Job&)
{
    MapGeometry::TileGeometry& out = m_staged.geometry;
    const Platform::TileKey key = tileKey();
    if (cornersReady) {
        buildQuad(cornerPositions, out);
    } else if (geometryService) {
        Orvex::IProjection* target = geometryService->geometryProjection();
        if (target && projection && target != projection) {
            double centre[3] = {(key.bounds[0] + key.bounds[2]) * 0.5, (key.bounds[1] + key.bounds[3]) * 0.5, 0.0};
            if (projection->transform(*target, centre, 1, 1)) {
                centre[2] = m_height;
                if (target->transform(*projection, centre, 1, 1))
                    m_height = centre[2];
            }
        }
        // Read before the build: heights arriving during it make the tile build again.
        m_staged.elevationVersion = geometryService->elevationVersion();
        if (!geometryService->buildTileGeometry(key, projection, m_height, out)) {
            // Only a failed projection conversion fails the build; it would fail again for ever.
            return retriesLeft.fetch_sub(1) > 0 ? Resource::LoadStateRetryLater : Resource::LoadStateNextSource;
        }
        // The order matters: annotations can change the mesh, unpacking brings it to five floats a
        // vertex, and toPicturePart skips meshes that are still packed.
        geometryService->applyAnnotations(out);
        unpackTexCoords(out);
        toPicturePart(out);
    } else {
        Platform::Vector3 flat[4];
        for (int i = 0; i < 4; ++i)
            flat[i] = Platform::Vector3{corners[i].x, corners[i].y, 0.0};
        buildQuad(flat, out);
    }
    m_staged.hasGeometry = true;
    // Cleared only after a successful build, so a failed attempt leaves the request standing for
    // the next load.
    geometryPending.store(false);
    return Resource::LoadStateLoaded;
}

// Has to be called before the data is requested, since the load thread reads these members without
// a lock.
void RasterTileData::setPictureBounds(const double bounds[4])
{
    std::copy(bounds, bounds + 4, m_pictureBounds);
    m_partOfPicture = true;
}

// Maps texture coordinates that run from 0 to 1 over the tile to the tile's part of the ancestor's
// picture. With a picture from x = 0 to 4 and a tile from x = 1 to 2, s0 and ss are both 0.25, so
// s = 0 becomes 0.25 and s = 1 becomes 0.5.
void RasterTileData::toPicturePart(MapGeometry::TileGeometry& mesh) const
{
    if (!m_partOfPicture || mesh.vertexFormat != 0)
        return;
    const Platform::TileKey key = tileKey();
    const double* p = m_pictureBounds;
    const double width = p[2] - p[0], height = p[3] - p[1];
    // Written as a negation so that a NaN size is turned away along with zero and negative ones.
    if (!(width > 0.0) || !(height > 0.0))
        return;
    // s runs west to east and t north to south over the tile; the same over the picture.
    const double s0 = (key.bounds[0] - p[0]) / width, ss = (key.bounds[2] - key.bounds[0]) / width;
    // Measured from the top edge, since t grows southwards. With y from 0 to 4 for the picture and
    // 3 to 4 for the tile, t0 is 0 and ts 0.25: the top quarter.
    const double t0 = (p[3] - key.bounds[3]) / height, ts = (key.bounds[3] - key.bounds[1]) / height;
    const size_t count = mesh.vertices.size() / 5;
    for (size_t i = 0; i < count; ++i) {
        float* v = mesh.vertices.data() + i * 5;
        v[0] = static_cast<float>(s0 + v[0] * ss);
        v[1] = static_cast<float>(t0 + v[1] * ts);
    }
}

// Grows each vertex from four floats to five. A mesh already in the plain format is left alone, so
// this can be called after every change to the mesh.
void RasterTileData::unpackTexCoords(MapGeometry::TileGeometry& mesh)
{
    // Packed texture coordinates (two int16 in the first float's bytes) become the plain format,
    // the only one the tile draws.
    if (mesh.vertexFormat != 1)
        return;
    const size_t count = mesh.vertices.size() / 4;
    std::vector<float> plain(count * 5);
    for (size_t i = 0; i < count; ++i) {
        const float* v = mesh.vertices.data() + i * 4;
        int16_t packed[2];
        // Copying the bytes reads the two integers without breaking the aliasing rules that a
        // pointer cast would.
        std::memcpy(packed, v, sizeof packed);
        float* out = plain.data() + i * 5;
        // Shifts the signed range to 0 to 65535 and scales it: -32768 gives 0, 32767 gives 1, and
        // 0 gives just over 0.5.
        out[0] = (static_cast<float>(packed[0]) + 32768.0f) / 65535.0f;
        out[1] = (static_cast<float>(packed[1]) + 32768.0f) / 65535.0f;
        std::copy(v + 1, v + 4, out + 2);
    }
    mesh.vertices.swap(plain);
    mesh.vertexFormat = 0;
}

void RasterTileData::buildQuad(const Platform::Vector3 positions[4], MapGeometry::TileGeometry& out) const
{
    // Vertices stand relative to the lower-left corner, which the matrix places: single-precision
    // world coordinates of a map projection would shake and gap tiles at fine levels.
    const Platform::Vector3 origin = positions[0];
    out.vertices.clear();
    for (int i = 0; i < 4; ++i) {
        const float vertex[5] = {static_cast<float>(cornerTexCoords[i].x), static_cast<float>(cornerTexCoords[i].y),
                                 static_cast<float>(positions[i].x - origin.x),
                                 static_cast<float>(positions[i].y - origin.y),
                                 static_cast<float>(positions[i].z - origin.z)};
        out.vertices.insert(out.vertices.end(), vertex, vertex + 5);
    }
    // Two triangles that share the edge between corners 1 and 2. Both start with their indices in
    // the same turning sense for corners numbered row by row.
    out.indices = {0, 1, 2, 1, 3, 2};
    out.skirtIndices.clear();
    out.vertexFormat = 0;
    out.vertexCount = 4;
    out.minIndex = 0;
    out.maxIndex = 3;
    out.matrix = Platform::Matrix4::identity();
    // Elements 12 to 14 are the translation; adding them to the relative vertices gives the world
    // positions back, as intersect does.
    out.matrix.m[12] = origin.x;
    out.matrix.m[13] = origin.y;
    out.matrix.m[14] = origin.z;
    const Platform::TileKey key = tileKey();
    const double bounds[6] = {key.bounds[0], key.bounds[1], 0.0, key.bounds[2], key.bounds[3], 0.0};
    std::copy(bounds, bounds + 6, out.bounds);
}

// The handover from load to drawing. The alpha flags must be in place before createMesh, which
// picks the blend mode from them, and the parts must exist before startFade, which walks over
// them. The size is copied out because createMesh drops the image.
bool RasterTileData::activate()
{
    // Publish what the decode staged; only the render thread draws and hit-tests it.
    if (m_staged.image.width <= 0 || m_staged.image.height <= 0)
        return false;
    image.moveFrom(m_staged.image);
    mask.moveFrom(m_staged.mask);
    hasAlpha = m_staged.hasAlpha;
    premultiplied = m_staged.premultiplied;
    width = image.width;
    height = image.height;
    // Without a staged mesh the present geometry, bounds and matrix stay and are used for the new
    // picture.
    if (m_staged.hasGeometry) {
        geometry = std::move(m_staged.geometry);
        geometryElevationVersion = m_staged.elevationVersion;
        m_staged.geometry = MapGeometry::TileGeometry();
        m_staged.hasGeometry = false;
        localMatrix = geometry.matrix;
        std::copy(geometry.bounds, geometry.bounds + 3, boundsMin);
        std::copy(geometry.bounds + 3, geometry.bounds + 6, boundsMax);
    }
    reloading.store(false);
    if (!createMesh())
        return false;
    // A replacement takes over from a tile already on screen, so it appears at once. Other
    // activations force the fade, since the state need not be Active yet at this point.
    if (replacing.load())
        replacing.store(false);
    else
        startFade(true);
    return true;
}

void RasterTileData::releaseMesh()
{
    // The animations write to the colours inside these materials. They have to stop before the
    // parts go, or a later step would write into freed memory.
    for (Render::MeshPart& part : parts)
        Map2D::TileImage::stopFades(part.material);
    releaseDeviceParts();
}

// The skirt part is a copy of the first and names the same mask texture. It is released once and
// zeroed in every part, so that it cannot be freed twice.
void RasterTileData::releaseDeviceParts()
{
    // The mesh release frees buffers and main textures; the mask, shared by the parts, is ours.
    if (!parts.empty() && parts[0].secondTexture != 0) {
        Render::IDevice::release(ownerDevice ? ownerDevice : ::currentDevice(), Render::IDevice::ObjectKind::Texture,
                                 parts[0].secondTexture);
        for (Render::MeshPart& part : parts)
            part.secondTexture = 0;
    }
    releaseDeviceObjects();
}

void RasterTileData::unload()
{
    // A cancelled load, a reload among them, leaves nothing to show: the parts go with it.
    releaseMesh();
    reloading.store(false);
    m_staged = Staged();
}

// Turns geometry and image into device buffers and textures. Empty geometry or a missing device
// fails before the old parts are touched; the format and index checks come after their release, so
// failing those leaves the tile without a mesh.
bool RasterTileData::createMesh()
{
    if (geometry.vertices.empty() || geometry.indices.empty())
        return false;
    Render::IDevice* device = ::currentDevice();
    if (!device)
        return false;
    // Flags and parameters of the old material are saved before the release and put into the new
    // one, so display settings survive a reload.
    uint32_t keptFlags = 0;
    void* keptParameters = nullptr;
    if (!parts.empty()) {
        keptFlags = parts[0].material.flags;
        keptParameters = parts[0].material.parameters;
        releaseMesh();
    }
    // Only the plain vertex format (u, v, x, y, z) is drawn; a packed one is refused rather than
    // read wrongly.
    if (geometry.vertexFormat != 0)
        return false;
    // The number of floats before the position in a vertex, here u and v; intersect adds it to
    // reach x.
    layout = 2;
    // Indices past the vertices would make the device read beyond the buffer.
    const size_t vertexCount = geometry.vertices.size() / static_cast<size_t>(vertexStride());
    // Skirt indices are checked as well, because the skirts draw from the same vertex buffer.
    for (const auto* list : {&geometry.indices, &geometry.skirtIndices})
        for (uint16_t index : *list)
            if (index >= vertexCount)
                return false;

    Render::MeshPart part;
    part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(geometry.vertices.size() * sizeof(float)),
                                                       geometry.vertices.data(), false);
    part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(geometry.indices.size() * sizeof(uint16_t)),
                                                 geometry.indices.data(), false);
    part.indexCount = static_cast<int32_t>(geometry.indices.size());
    part.indexType = 1;
    part.firstVertex = static_cast<int32_t>(geometry.minIndex);
    // One past the last used vertex: the quad, whose highest index is 3, gives 4.
    part.endVertex = static_cast<int32_t>(geometry.maxIndex) + 1;
    const uint32_t textureFlags =
        filtering ? Map2D::TileImage::kFilteredTextureFlags : Map2D::TileImage::kTextureFlags;
    const uint32_t imageFormat = image.format;
    part.texture = device->createTextureFromBitmap(image, textureFlags);
    // Without a mask the second texture stays 0, which releaseDeviceParts takes as nothing to
    // free.
    if (!mask.pixels.empty()) {
        part.secondTexture = device->createTextureFromBitmap(mask, textureFlags);
        mask.clear();
    }

    Render::Material& material = part.material;
    material.flags = keptFlags;
    material.parameters = keptParameters;
    // The blend mode for after the fade. Blending stays on only if the picture has alpha or the
    // tile is translucent; startFade uses Alpha in the meantime where this is None.
    opaqueBlendMode = (hasAlpha || colour[3] < 1.0f) ? BlendModes::Alpha : BlendModes::None;
    if (premultiplied) {
        std::copy(colour, colour + 4, material.colour);
        opaqueBlendMode = BlendModes::Premultiplied;
    } else {
        material.colour[3] = colour[3];
    }
    material.shaderName = Render::ShaderNames::map2d;
    // These image formats go to the high dynamic range shader, whose blend mode replaces the one
    // chosen above, premultiplied or not.
    if (imageFormat == 10 || imageFormat == 11 || imageFormat == 19) {
        material.shaderName = Render::ShaderNames::highDynamicRange;
        opaqueBlendMode = BlendModes::Reserved6;
        material.flags |= 0x1u | 0x8u;
    }
    material.shaderIndex = -1;
    material.cullMode = 0;
    material.depthFunction = 4;
    material.blendMode = opaqueBlendMode;
    material.stencilWrite = depthTest ? 1 : 0;
    material.stencilTest = depthTest ? 1 : 0;
    // With a fade ahead, depth stays off until finishFade or applyDisplayState turns it on. With a
    // blending time of 0 there is no fade, so it is set right away.
    setDepth(material, depthTest && blendingTime == 0);
    parts.push_back(part);
    // Pixels are not kept once uploaded; the size stays for the layer's questions.
    image.clear(true);

    if (depthTest && !geometry.skirtIndices.empty()) {
        // The copy shares vertex buffer, textures and colour with the surface and gets only its
        // own indices. Unlike the surface, skirts test the stencil without writing it, and they
        // use depth from the start.
        Render::MeshPart skirts = part;
        skirts.indexBuffer = device->createIndexBuffer(
            static_cast<int32_t>(geometry.skirtIndices.size() * sizeof(uint16_t)), geometry.skirtIndices.data(), false);
        skirts.indexCount = static_cast<int32_t>(geometry.skirtIndices.size());
        skirts.material.cullMode = 2;
        skirts.material.stencilTest = 1;
        skirts.material.stencilWrite = 0;
        setDepth(skirts.material, depthTest);
        parts.push_back(skirts);
    }
    ownerDevice = device;
    return true;
}

// Brings the parts to the tile's colour, at once or over `blendingTime`. Unless forced, it acts
// only on active data.
void RasterTileData::startFade(bool force)
{
    if (!force && getState() != StateActive)
        return;
    // `skipFade` is set once the tile has been fully shown, so the next start jumps to the final
    // colour. It is used up by that one call.
    const bool atOnce = skipFade || blendingTime == 0;
    for (Render::MeshPart& part : parts) {
        Render::Material& material = part.material;
        if (!premultiplied) {
            if (atOnce) {
                material.colour[3] = colour[3];
                material.blendMode = opaqueBlendMode;
            } else {
                Map2D::TileImage::fadeAlpha(material, ownerId.load(), blendingTime, colour[3]);
                // An unblended material would ignore its alpha and the fade would not be seen.
                // finishFade puts the final mode back.
                if (material.blendMode == BlendModes::None)
                    material.blendMode = BlendModes::Alpha;
            }
        } else {
            if (atOnce)
                std::copy(colour, colour + 4, material.colour);
            else
                Map2D::TileImage::fadeColour(material, ownerId.load(), blendingTime, colour);
            material.blendMode = opaqueBlendMode;
        }
    }
    skipFade = false;
}

// Polled rather than notified: it compares the animated alpha with its target. The first part
// within the tolerance ends the fade, and all parts then get the final blend mode. Until then, and
// without any parts, the answer is false.
bool RasterTileData::finishFade()
{
    if (getState() != StateActive || parts.empty())
        return false;
    for (Render::MeshPart& part : parts) {
        if (part.material.colour[3] >= colour[3] - kFadeTolerance) {
            setDepth(part.material, depthTest);
            // The fade is over: an opaque tile stops blending.
            for (Render::MeshPart& each : parts)
                each.material.blendMode = opaqueBlendMode;
            skipFade = true;
            return true;
        }
    }
    return false;
}

// Cuts a running fade short and shows the final state. The animation is stopped before the colour
// is written, as its next step would overwrite the value.
bool RasterTileData::applyDisplayState()
{
    if (getState() != StateActive)
        return false;
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    for (Render::MeshPart& part : parts) {
        Render::Material& material = part.material;
        if (premultiplied) {
            animations.stopTarget(material.colour);
            std::copy(colour, colour + 4, material.colour);
        } else {
            animations.stopTarget(&material.colour[3]);
            material.colour[3] = colour[3];
        }
        if (material.colour[3] >= kOpaqueAlpha)
            material.blendMode = opaqueBlendMode;
        setDepth(material, depthTest);
    }
    skipFade = true;
    return true;
}

// Changes only the target values. The materials pick them up at the next createMesh, startFade or
// applyDisplayState. Once the mode has turned to Alpha here, raising the opacity again does not
// turn it back; createMesh chooses it afresh.
void RasterTileData::setColour(float opacity)
{
    // Checking only the opacity before the change would draw a tile made translucent unblended.
    if (opaqueBlendMode == BlendModes::None && (colour[0] < 1.0f || opacity < 1.0f))
        opaqueBlendMode = BlendModes::Alpha;
    std::fill(colour, colour + 4, opacity);
}

bool RasterTileData::deactivate()
{
    releaseMesh();
    return true;
}

bool RasterTileData::retryLoad(Resource::Job&)
{
    return retriesLeft.fetch_sub(1) > 0;
}

// A replacement counts in any state until activate clears `replacing`, while a reload of the same
// data stops counting once it has failed.
bool RasterTileData::isDisplayable()
{
    const int32_t state = getState();
    return state == StateActive || replacing.load() || (reloading.load() && state != StateFailed);
}

void RasterTileData::setBounds(const Foundation::Vector2d& min, const Foundation::Vector2d& max)
{
    {
        // Held for the key alone, the part that load threads read through tileKey.
        std::lock_guard<std::mutex> lock(m_keyMutex);
        m_key.bounds[0] = min.x;
        m_key.bounds[1] = min.y;
        m_key.bounds[2] = max.x;
        m_key.bounds[3] = max.y;
    }
    // Only a quad takes its box from the tile's bounds; a mesh from the geometry service brings
    // its own, with heights.
    if (!cornersReady)
        return;
    const double bounds[6] = {min.x, min.y, 0.0, max.x, max.y, 0.0};
    std::copy(bounds, bounds + 3, boundsMin);
    std::copy(bounds + 3, bounds + 6, boundsMax);
    std::copy(bounds, bounds + 6, geometry.bounds);
}

// Lets the geometry service adjust the present mesh and sends only the changed vertices to the
// device, without a reload. Answers false if nothing changed.
bool RasterTileData::refreshGeometry()
{
    if (!geometryService)
        return false;
    const bool changed = geometryService->applyAnnotations(geometry);
    if (!changed)
        return false;
    // A rebuilt mesh may come packed again.
    unpackTexCoords(geometry);
    std::copy(geometry.bounds, geometry.bounds + 3, boundsMin);
    std::copy(geometry.bounds + 3, geometry.bounds + 6, boundsMax);
    const int32_t stride = vertexStride();
    const int32_t count = static_cast<int32_t>(geometry.vertices.size()) / stride;
    // The changed range is half-open and is cut to the vertices that exist, so the upload cannot
    // read past the array.
    const int32_t begin = std::max(0, geometry.changedBegin);
    const int32_t end = std::min(count, geometry.changedEnd);
    Render::IDevice* device = ::currentDevice();
    if (device && !parts.empty() && parts[0].vertexBuffers[0] != 0 && begin < end) {
        const int32_t bytes = stride * static_cast<int32_t>(sizeof(float));
        // Offset and size are in bytes. At a stride of 5 floats a vertex takes 20 bytes, so
        // vertices 10 up to 14 mean offset 200 and size 80. The skirts share this buffer and need
        // no update of their own.
        device->updateBuffer(parts[0].vertexBuffers[0], begin * bytes, (end - begin) * bytes,
                             geometry.vertices.data() + static_cast<size_t>(begin) * stride);
    }
    return true;
}

// Tests the ray against every surface triangle and keeps the nearest hit; skirts are left out.
// Either side of a triangle can be hit, and the normal follows the index order without being
// turned towards the ray. `point` and `normal` are written only on a hit.
bool RasterTileData::intersect(const double origin[3], const double direction[3], double point[3], double normal[3])
{
    const double length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    // Refuses a zero or NaN direction before it is used as a divisor. With the direction at unit
    // length, the distances below are true lengths.
    if (!(length > 0.0))
        return false;
    const double d[3] = {direction[0] / length, direction[1] / length, direction[2] / length};
    const Platform::Matrix4 world = worldMatrix();
    // Moves the origin into the mesh's frame instead of moving each vertex out of it. Only the
    // translation is applied, which is all that buildQuad's matrix holds.
    const double o[3] = {origin[0] - world.m[12], origin[1] - world.m[13], origin[2] - world.m[14]};

    const int32_t stride = vertexStride();
    const size_t vertexCount = geometry.vertices.size() / static_cast<size_t>(stride);
    auto position = [&](uint16_t index, double out[3]) {
        const float* v = geometry.vertices.data() + static_cast<size_t>(index) * stride + layout;
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
    };
    bool found = false;
    double nearest = std::numeric_limits<double>::max();
    for (size_t t = 0; t + 2 < geometry.indices.size(); t += 3) {
        const uint16_t* tri = &geometry.indices[t];
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount)
            continue;
        double a[3], b[3], c[3];
        position(tri[0], a);
        position(tri[1], b);
        position(tri[2], c);
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double nLength = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Skips triangles without area. This also keeps the barycentric denominator above zero in
        // exact arithmetic, since it equals the square of this length.
        if (!(nLength > 0.0))
            continue;
        for (double& value : n)
            value /= nLength;
        const double facing = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
        // A ray almost parallel to the plane would divide by nearly nothing.
        if (std::fabs(facing) < 1e-7)
            continue;
        const double distance = (n[0] * (a[0] - o[0]) + n[1] * (a[1] - o[1]) + n[2] * (a[2] - o[2])) / facing;
        // Drops planes behind the origin and those no nearer than the best hit, so of two equal
        // hits the first stays.
        if (distance < 0.0 || distance >= nearest)
            continue;
        const double p[3] = {o[0] + d[0] * distance, o[1] + d[1] * distance, o[2] + d[2] * distance};
        // Barycentric test of p against the triangle.
        const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        const double d00 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
        const double d01 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
        const double d11 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
        const double d20 = w[0] * e1[0] + w[1] * e1[1] + w[2] * e1[2];
        const double d21 = w[0] * e2[0] + w[1] * e2[1] + w[2] * e2[2];
        const double denominator = d00 * d11 - d01 * d01;
        // v is the weight of corner b and u that of c. For a (0,0), b (4,0), c (0,4) and p (1,1),
        // both are 16 * 4 / 256 = 0.25, with sum 0.5, so p is inside; p (3,3) gives 0.75 twice,
        // and 1.5 is outside.
        const double v = (d11 * d20 - d01 * d21) / denominator;
        const double u = (d00 * d21 - d01 * d20) / denominator;
        if (v < 0.0 || u < 0.0 || u + v > 1.0)
            continue;
        nearest = distance;
        found = true;
        for (int i = 0; i < 3; ++i) {
            point[i] = p[i] + world.m[12 + i];
            normal[i] = n[i];
        }
    }
    return found;
}

// `distance` is both limit and result: the caller passes the nearest hit so far, and only a closer
// one replaces it. The answer is 0 then and -1 otherwise, with all outputs untouched, so one set
// of variables can be carried through many tiles.
int64_t RasterTileData::intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                                  double normal[3])
{
    double point[3], n[3];
    if (!intersect(origin, direction, point, n))
        return -1;
    const double delta[3] = {point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]};
    const double along = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    if (along >= distance)
        return -1;
    distance = along;
    std::copy(point, point + 3, hit);
    std::copy(n, n + 3, normal);
    return 0;
}

} // namespace Map
