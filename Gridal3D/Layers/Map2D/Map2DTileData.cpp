// Decoding, meshing, uploading and fading in one 2D map tile.
#include "Map2D/Map2DTileData.h"

#include "Animation/AnimationList.h"
#include "Foundation/BitmapEffectList.h"
#include "Map2D/TileImage.h"
#include "Orvex/IProjection.h"
#include "Orvex/ThreadSlots.h"
#include "Resource/Job.h"

#include <algorithm>
#include <limits>
#include <string>

namespace Map2D {

namespace {

// The largest finite float, held as a double. It seeds the bounding boxes inverted, with minimum
// above maximum, so the first point compared replaces both ends.
constexpr double kFloatMax = 3.4028234663852886e+38;
// Render kinds a tile takes part in: every pass but the selection blur and the screen overlay.
constexpr uint32_t kTilePasses = 0xFFFFFCFFu;

// Converts one point in place. When the transform reports failure, x and y keep their source
// coordinates, so callers go on with the unconverted point and get no signal.
void convertPoint(Orvex::IProjection* from, Orvex::IProjection* to, double& x, double& y)
{
    double point[2] = {x, y};
    if (from->transform(*to, point, 0, 1)) {
        x = point[0];
        y = point[1];
    }
}

} // namespace

// Takes the service's settings and corners first, then derives `rect` in source coordinates and
// the bounds in target coordinates, so culling data exists before any picture has loaded. Without
// a service the source projection stays null, the retry count stays 0 and no reprojection happens.
Map2DTileData::Map2DTileData(Orvex::IProjection* target, IMap2DTileService* tileService, const TileEntry& entry,
                             int64_t blending, bool filtering, bool depthTest, float order)
    : key(entry), drawOrder(order), blendingTime(blending), useFiltering(filtering), useDepthTest(depthTest),
      targetProjection(target), service(tileService)
{
    kind = Render::kKindMeshTextured;
    passMask = kTilePasses;
    if (service) {
        // All four channels get the service's alpha, because a premultiplied tile scales its
        // colour by the same factor as its alpha. A straight-alpha tile reads only `opacity[3]`.
        for (float& value : opacity)
            value = service->alpha;
        bitmapEffects = service->getBitmapEffects();
        retriesLeft.store(service->retry);
        m_declaredPremultiplied = (service->flags & IMap2DTileService::FlagPremultipliedAlpha) != 0;
        m_packing = service->pack16Bit ? TileImage::Packing::RGB565RGBA4444 : TileImage::Packing::EightBit;
        premultiplied = m_declaredPremultiplied;
        sourceProjection = service->projection;
        cornersInWorld = (service->flags & IMap2DTileService::FlagCornersInWorld) != 0;
        // `tileCorners` has to run first: the corners it fills are the input from which
        // `textureCorners` works out the texture coordinates.
        service->tileCorners(key.key, corners);
        service->textureCorners(corners, cornerTexCoords);
    }

    if (cornersInWorld) {
        std::copy(key.key.bounds, key.key.bounds + 4, rect);
    } else {
        rect[0] = rect[1] = kFloatMax;
        rect[2] = rect[3] = -kFloatMax;
        for (const Foundation::Vector2d& corner : corners) {
            rect[0] = std::min(rect[0], corner.x);
            rect[1] = std::min(rect[1], corner.y);
            rect[2] = std::max(rect[2], corner.x);
            rect[3] = std::max(rect[3], corner.y);
        }
    }

    // Needs `sourceProjection` and `rect` to be set already. Without reprojection the two
    // coordinate systems are treated as one, and `rect` serves directly as the bounds.
    if (!needsReprojection()) {
        boundsMin[0] = rect[0];
        boundsMin[1] = rect[1];
        boundsMax[0] = rect[2];
        boundsMax[1] = rect[3];
        boundsMin[2] = boundsMax[2] = 0.0;
    } else {
        for (int axis = 0; axis < 2; ++axis) {
            boundsMin[axis] = kFloatMax;
            boundsMax[axis] = -kFloatMax;
        }
        // Only the four corners are converted here, so an edge that bends under the projection may
        // bulge past this box. For flat tiles `buildMesh` later measures every grid vertex and
        // activation publishes that box instead.
        for (const Foundation::Vector2d& corner : corners) {
            double x = corner.x;
            double y = corner.y;
            convertPoint(sourceProjection, targetProjection, x, y);
            boundsMin[0] = std::min(boundsMin[0], x);
            boundsMin[1] = std::min(boundsMin[1], y);
            boundsMax[0] = std::max(boundsMax[0], x);
            boundsMax[1] = std::max(boundsMax[1], y);
        }
        boundsMin[2] = 0.0;
        boundsMax[2] = 0.0;
    }
}

Map2DTileData::~Map2DTileData()
{
    bitmapEffects.reset();
    secondBitmap.clear();
    bitmap.clear();
}

// Compares projection objects by address, not by content. If either is null, the tile is drawn in
// its source coordinates.
bool Map2DTileData::needsReprojection() const
{
    return sourceProjection && targetProjection && sourceProjection != targetProjection;
}

// Fills the bitmaps and `m_staged`, and leaves the drawn vertices, bounds and flags alone, since
// an active tile may still be on screen during a reload. Each rejected answer records a reason and
// passes on to the next source.
Resource::LoadState Map2DTileData::onLoad(Resource::Job& job)
{
    refreshWanted.store(false);
    Resource::ResourceData& data = job.data;
    // Why a tile the source delivered is not drawn: the host is told (unless a later source
    // delivers one after all).
    if (data.size() <= 0) {
        job.failureReason = "the answer is empty";
        return Resource::LoadStateNextSource;
    }
    if (TileImage::decode(data, job.options.url, bitmap, secondBitmap) != TileImage::Decoded::Images) {
        job.failureReason = "the picture is larger than " + std::to_string(TileImage::kMaxTileSide) + " pixels a side";
        return Resource::LoadStateNextSource;
    }
    // An opaque tile saved with an alpha channel takes the opaque path (RGB, no blending),
    // unless a mask cuts it.
    if (secondBitmap.pixels.empty())
        bitmap.dropOpaqueAlpha();
    if (!prepareBitmap()) {
        job.failureReason = "the answer is not a map picture";
        return Resource::LoadStateNextSource;
    }
    return Resource::LoadStateLoaded;
}

// Stages the mesh as well as the picture's flags, because both depend on state that may have
// changed since the last load, such as the target projection. When it returns false, the staged
// values are left over, but the failed load does not publish them here.
bool Map2DTileData::prepareBitmap()
{
    buildMesh();
    TileImage::Prepared prepared;
    // Passes the declared premultiply flag rather than `premultiplied`, which holds the result of
    // the last activation and belongs to the render thread.
    const bool ready =
        TileImage::prepare(bitmap, secondBitmap, m_declaredPremultiplied, bitmapEffects.get(), m_packing, prepared);
    m_staged.hasAlpha = prepared.hasAlpha;
    m_staged.premultiplied = prepared.premultiplied;
    return ready;
}

// Builds a grid of (n + 1) by (n + 1) vertices by blending the four corners bilinearly, then two
// triangles per cell. Flat tiles store positions relative to an origin that goes into the matrix;
// tiles with world corners store absolute positions and keep an identity matrix.
void Map2DTileData::buildMesh()
{
    Staged& out = m_staged;
    out.vertices.clear();
    out.indices.clear();

    double origin[3] = {0.0, 0.0, 0.0};
    const bool reproject = needsReprojection();
    if (!cornersInWorld) {
        // Large map coordinates lose precision as floats: above 8,388,608 neighbouring floats are
        // a whole unit apart. The origin is therefore subtracted in double before narrowing, and
        // the matrix adds it back.
        origin[0] = rect[0];
        origin[1] = rect[1];
        if (reproject)
            convertPoint(sourceProjection, targetProjection, origin[0], origin[1]);
        for (int axis = 0; axis < 3; ++axis) {
            out.boundsMin[axis] = kFloatMax;
            out.boundsMax[axis] = -kFloatMax;
        }
    } else {
        // The grid is not measured for tiles with world corners. Their present bounds are staged
        // so that activation, which copies the staged bounds unconditionally, keeps them.
        std::copy(boundsMin, boundsMin + 3, out.boundsMin);
        std::copy(boundsMax, boundsMax + 3, out.boundsMax);
    }

    // A flat tile with no reprojection needs just two triangles. Otherwise the grid must follow a
    // curve, and levels below 4 cover more ground, so they get 16 cells a side instead of 8. The
    // finest grid has 17 * 17 = 289 vertices, well within 16-bit indices.
    const int n = (!reproject && !cornersInWorld) ? 1 : (key.key.level < 4 ? 16 : 8);
    out.vertices.reserve(static_cast<size_t>((n + 1) * (n + 1) * 5));
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            const double t = static_cast<double>(i) / n;
            const double s = static_cast<double>(j) / n;
            // The weights sum to 1 and fix the corner order: corner 0 is at t = 0, s = 0, corner 1
            // at t = 1, s = 0, corner 2 at t = 0, s = 1 and corner 3 at t = 1, s = 1. The corners
            // thus do not run round the outline.
            const double w[4] = {(1.0 - t) * (1.0 - s), t * (1.0 - s), (1.0 - t) * s, t * s};
            double u = 0.0, v = 0.0, x = 0.0, y = 0.0, z = 0.0;
            for (int c = 0; c < 4; ++c) {
                u += w[c] * cornerTexCoords[c].x;
                v += w[c] * cornerTexCoords[c].y;
                x += w[c] * corners[c].x;
                y += w[c] * corners[c].y;
            }
            if (!cornersInWorld) {
                if (reproject)
                    convertPoint(sourceProjection, targetProjection, x, y);
                z = drawOrder;
                // Bounds are taken before the origin is subtracted, so they stay in target
                // coordinates while the vertices become local.
                out.boundsMin[0] = std::min(out.boundsMin[0], x);
                out.boundsMin[1] = std::min(out.boundsMin[1], y);
                out.boundsMin[2] = std::min(out.boundsMin[2], z);
                out.boundsMax[0] = std::max(out.boundsMax[0], x);
                out.boundsMax[1] = std::max(out.boundsMax[1], y);
                out.boundsMax[2] = std::max(out.boundsMax[2], z);
                x -= origin[0];
                y -= origin[1];
                z -= origin[2];
            } else {
                Platform::Vector3 world{x, y, 0.0};
                if (service)
                    service->cornerToWorld(Foundation::Vector2d{x, y}, world);
                x = world.x;
                y = world.y;
                z = world.z;
            }
            const float vertex[5] = {static_cast<float>(u), static_cast<float>(v), static_cast<float>(x),
                                     static_cast<float>(y), static_cast<float>(z)};
            out.vertices.insert(out.vertices.end(), vertex, vertex + 5);
        }
    }

    out.minIndex = std::numeric_limits<uint32_t>::max();
    out.maxIndex = 0;
    out.indices.reserve(static_cast<size_t>(n * n * 6));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const uint32_t a = static_cast<uint32_t>(i * (n + 1) + j);
            // Vertices are numbered row by row, n + 1 to a row. With n = 1 the single cell gives
            // 0, 1, 3 and 0, 3, 2; both triangles share the diagonal and wind the same way.
            const uint32_t cell[6] = {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1};
            for (uint32_t index : cell) {
                out.indices.push_back(static_cast<uint16_t>(index));
                out.minIndex = std::min(out.minIndex, index);
                out.maxIndex = std::max(out.maxIndex, index);
            }
        }
    }

    out.matrix = Platform::Matrix4::identity();
    out.matrix.m[12] = origin[0];
    out.matrix.m[13] = origin[1];
    out.matrix.m[14] = origin[2];
}

// Device objects come first because they are made from the bitmaps cleared afterwards. The alpha
// is applied last, once the mesh part and `blendMode` are settled.
bool Map2DTileData::activate()
{
    if (!createDeviceResources())
        return false;
    bitmap.clear();
    secondBitmap.clear();
    reloading = false;
    applyAlpha(true);
    return true;
}

// Both early exits come before anything is published, so a failure leaves the mesh on screen as it
// was. After them, staged values move to the drawn fields, buffers are made or kept, and the
// texture is replaced.
bool Map2DTileData::createDeviceResources()
{
    if (isBitmapEmpty())
        return false;
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;

    // Publish what the decode staged; the render thread is the only one that draws it.
    hasAlpha = m_staged.hasAlpha;
    premultiplied = m_staged.premultiplied;
    std::copy(m_staged.boundsMin, m_staged.boundsMin + 3, boundsMin);
    std::copy(m_staged.boundsMax, m_staged.boundsMax + 3, boundsMax);
    // Flat tiles' bounds hold every vertex; tiles placed by their service's corners may not.
    worldBounds = !cornersInWorld;
    localMatrix = m_staged.matrix;
    minIndex = m_staged.minIndex;
    maxIndex = m_staged.maxIndex;
    // A reload of the same geometry keeps the buffers; a changed one (another target
    // projection) replaces them, or the new matrix would place the old vertices.
    const bool geometryChanged = !parts.empty() && (m_staged.vertices != vertices || m_staged.indices != indices);
    vertices.swap(m_staged.vertices);
    indices.swap(m_staged.indices);
    m_staged.vertices.clear();
    m_staged.indices.clear();

    if (parts.empty()) {
        Render::MeshPart part;
        part.material.blendMode = BlendModes::Alpha;
        parts.push_back(part);
        // `blendMode` is the mode the tile settles in. An opaque tile at full opacity settles
        // unblended, although `applyAlpha` blends it while it fades.
        blendMode = (hasAlpha || opacity[3] < 1.0f) ? BlendModes::Alpha : BlendModes::None;
    } else if (geometryChanged) {
        Render::MeshPart& part = parts[0];
        if (part.vertexBuffers[0] != 0)
            device->destroyBuffer(part.vertexBuffers[0]);
        if (part.indexBuffer != 0)
            device->destroyBuffer(part.indexBuffer);
        part.vertexBuffers[0] = 0;
        part.indexBuffer = 0;
    }
    Render::MeshPart& part = parts[0];
    if (part.vertexBuffers[0] == 0) {
        part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(vertices.size() * sizeof(float)),
                                                           vertices.data(), false);
        part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(indices.size() * sizeof(uint16_t)),
                                                     indices.data(), false);
        // The vertex range is half open. The two-triangle tile has indices 0 to 3, which gives a
        // first vertex of 0 and an end of 4.
        part.firstVertex = static_cast<int32_t>(minIndex);
        part.endVertex = static_cast<int32_t>(maxIndex) + 1;
        part.firstIndex = 0;
        part.indexCount = static_cast<int32_t>(indices.size());
        part.indexType = 1;
        part.material.cullMode = 2;
        part.material.depthFunction = 4;
    }
    part.material.shaderName = Render::ShaderNames::map2d;
    part.material.shaderIndex = -1;

    const uint32_t textureFlags = useFiltering ? TileImage::kFilteredTextureFlags : TileImage::kTextureFlags;
    if (part.texture != 0)
        device->destroyTexture(part.texture);
    // This call frees the pixels and zeroes the bitmap's size but keeps its format code, which is
    // why `bitmapFormat` can still be asked on the next line.
    part.texture = createTexture(*device, textureFlags);
    const int format = bitmapFormat();
    // These formats replace the `map2d` shader chosen above, so this test has to follow that
    // assignment. A premultiplied picture still overrides `blendMode` further down.
    if (format == 10 || format == 11 || format == 19) {
        blendMode = BlendModes::Reserved6;
        part.material.flags |= 0x1u | 0x8u;
        part.material.blendMode = BlendModes::Reserved6;
        part.material.shaderName = Render::ShaderNames::highDynamicRange;
    }
    part.material.depthTest = useDepthTest ? 1 : 0;
    part.material.depthWrite = useDepthTest ? 1 : 0;

    if (secondBitmap.width > 0 && secondBitmap.height > 0) {
        if (part.secondTexture != 0)
            device->destroyTexture(part.secondTexture);
        part.secondTexture = device->createTextureFromBitmap(secondBitmap, textureFlags);
        secondBitmap.clear();
    }

    if (premultiplied) {
        blendMode = BlendModes::Premultiplied;
        std::copy(opacity, opacity + 4, part.material.colour);
    } else {
        part.material.colour[3] = opacity[3];
    }
    return true;
}

void Map2DTileData::stopFades()
{
    if (!parts.empty())
        TileImage::stopFades(parts[0].material);
}

// Brings the material to the tile's opacity, either at once or by a fade. Activation passes true
// to skip the state check; `setAlpha` passes false, so on an inactive tile the new opacity is only
// stored and takes effect when the tile is activated.
void Map2DTileData::applyAlpha(bool fromActivation)
{
    if (!fromActivation && getState() != StateActive)
        return;
    if (parts.empty())
        return;
    Render::Material& material = parts[0].material;
    // A tile whose fade has been marked done takes its opacity directly, so a reload of a fully
    // shown tile does not fade in again.
    const bool fade = !fadeDone && blendingTime > 0;
    if (!premultiplied) {
        if (!fade) {
            material.colour[3] = opacity[3];
            material.blendMode = blendMode;
        } else {
            // An opaque tile has to be blended while its alpha is below the target, or the fade
            // would not show. `isFadeComplete` and `finishFade` put the settled mode back.
            TileImage::fadeAlpha(material, ownerId.load(), blendingTime, opacity[3]);
            if (material.blendMode == BlendModes::None)
                material.blendMode = BlendModes::Alpha;
        }
    } else {
        if (fade)
            TileImage::fadeColour(material, ownerId.load(), blendingTime, opacity);
        else
            std::copy(opacity, opacity + 4, material.colour);
        material.blendMode = blendMode;
    }
    // The mark is used up by each application. The next `isFadeComplete` call compares the
    // material with the possibly changed opacity and sets it again.
    fadeDone = false;
}

// More than a query: the first call that finds the alpha within tolerance of its target also
// restores the settled depth and blend state and sets `fadeDone`. Until then a tile that faded in
// keeps its fading state.
bool Map2DTileData::isFadeComplete()
{
    if (fadeDone)
        return true;
    if (getState() != StateActive || parts.empty())
        return false;
    Render::Material& material = parts[0].material;
    if (material.colour[3] >= opacity[3] - TileImage::kFadeTolerance) {
        material.depthTest = useDepthTest ? 1 : 0;
        material.depthWrite = useDepthTest ? 1 : 0;
        material.blendMode = blendMode;
        fadeDone = true;
        return true;
    }
    return false;
}

bool Map2DTileData::finishFade()
{
    if (getState() != StateActive || parts.empty())
        return false;
    Render::Material& material = parts[0].material;
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    if (premultiplied) {
        // The running animation is stopped before the final value is written, so it cannot
        // overwrite it. The address differs by case: the whole colour for premultiplied tiles, the
        // alpha channel alone for the others.
        animations.stopTarget(material.colour);
        std::copy(opacity, opacity + 4, material.colour);
    } else {
        animations.stopTarget(&material.colour[3]);
        material.colour[3] = opacity[3];
    }
    material.blendMode = blendMode;
    material.depthTest = useDepthTest ? 1 : 0;
    material.depthWrite = useDepthTest ? 1 : 0;
    fadeDone = true;
    return true;
}

// Fills all four channels so that either alpha convention finds its value. On an active tile whose
// fade is not marked done, this starts a fade towards the new value if there is a blending time.
void Map2DTileData::setAlpha(float alpha)
{
    std::fill(opacity, opacity + 4, alpha);
    // Once blended, a tile stays blended when its opacity returns to 1.
    if (alpha < 1.0f && blendMode == BlendModes::None)
        blendMode = BlendModes::Alpha;
    applyAlpha(false);
}

bool Map2DTileData::deactivate()
{
    // Fades write into the colour of `parts[0].material`, so they are stopped before the device
    // objects are released.
    stopFades();
    // The mesh release frees buffers and the main texture; the mask texture is ours to free.
    if (!parts.empty() && parts[0].secondTexture != 0) {
        if (Render::IDevice* device = currentDevice())
            device->destroyTexture(parts[0].secondTexture);
        parts[0].secondTexture = 0;
    }
    releaseDeviceObjects();
    return true;
}

bool Map2DTileData::requiresRenderThread()
{
    return true;
}

// `fetch_sub` returns the count before subtracting: with 2 retries the calls answer true, true,
// then false. The atomic makes each decrement indivisible, and no load resets the count.
bool Map2DTileData::retryLoad(Resource::Job&)
{
    return retriesLeft.fetch_sub(1) > 0;
}

bool Map2DTileData::isDisplayable()
{
    const int32_t state = getState();
    return state == StateActive || (reloading && state != StateFailed);
}

bool Map2DTileData::isBitmapEmpty()
{
    return bitmap.width == 0 || bitmap.height == 0;
}

Render::TextureId Map2DTileData::createTexture(Render::IDevice& device, uint32_t textureFlags)
{
    const Render::TextureId texture = device.createTextureFromBitmap(bitmap, textureFlags);
    bitmap.clear();
    return texture;
}

int Map2DTileData::bitmapFormat()
{
    return static_cast<int>(bitmap.format);
}

} // namespace Map2D
