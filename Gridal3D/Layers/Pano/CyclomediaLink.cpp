// Neighbour squares: layout, device objects and pick entries; the shared disc image.
#include "Pano/CyclomediaLink.h"

#include "Orvex/ThreadSlots.h"
#include "Render/RenderableKind.h"
#include "Resource/Job.h"

#include <algorithm>
#include <atomic>

namespace Pano {

namespace {

// Pick ids of every link of the process: never reused, so a late selection cannot name a
// newer link.
std::atomic<int32_t> g_nextPickId{1};

} // namespace

// Decodes into a local bitmap and moves it into this handler only when it is usable, so a source
// that fails leaves the handler's own pixels untouched and the answer is LoadStateNextSource.
Resource::LoadState CyclomediaLinkTexture::onLoad(Resource::Job& job)
{
    Foundation::Bitmap decoded;
    // Decoding starts at the first byte, wherever the stream's position was left.
    job.data.seek(0, 0);
    if (!decoded.decode(job.data, false) || decoded.width <= 0 || decoded.height <= 0)
        return Resource::LoadStateNextSource;
    // A device without support for other sizes needs both sides to be powers of two; any result
    // but 1 from the downscaling counts as a failed source.
    if (!decoded.isPowerOfTwo() && !Render::IDevice::nonPowerOfTwoTextures() && decoded.downscaleToPowerOfTwo() != 1)
        return Resource::LoadStateNextSource;
    moveFrom(decoded);
    return Resource::LoadStateLoaded;
}

// Makes the device texture from the pixels that onLoad stored. It fails without pixels, device or
// texture id; links sharing this image stay undrawn until the handler is active.
bool CyclomediaLinkTexture::activate()
{
    if (width <= 0 || height <= 0 || pixels.empty())
        return false;
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;
    texture = device->createTextureFromBitmap(*this, 4);
    return texture != 0;
}

// The id is cleared whether or not there was a texture to release, so a second call cannot release
// it again.
bool CyclomediaLinkTexture::deactivate()
{
    if (getState() == StateActive && texture != 0)
        Render::IDevice::release(currentDevice(), Render::IDevice::ObjectKind::Texture, texture);
    texture = 0;
    return true;
}

CyclomediaDisc::CyclomediaDisc()
{
    kind = Render::kKindMeshTextured;
    flags = Render::Renderable::kDrawable;
}

CyclomediaLink::CyclomediaLink(float linkSize, const Foundation::SharedPtr<CyclomediaLinkTexture>& texture,
                               const double offset[3], const double origin[3], const std::string& imageId)
    : m_imageId(imageId), m_texture(texture)
{
    const float s = linkSize;
    const float x = static_cast<float>(offset[0]);
    const float y = static_cast<float>(offset[1]);
    const float z = static_cast<float>(offset[2]) - 2.0f;
    // Four corners, counter-clockwise seen from above, with five floats each: u, v, then east,
    // north and up relative to the origin. Half-side 1.5 and offset (10, 0, 0) give 8.5 to 11.5
    // east, -1.5 to 1.5 north and -2 up.
    m_vertices = {0, 0, x - s, y - s, z, 1, 0, x + s, y - s, z, 1, 1, x + s, y + s, z, 0, 1, x - s, y + s, z};
    m_indices = {0, 1, 2, 0, 2, 3};
    std::copy(origin, origin + 3, m_origin);
    // The origin goes into the matrix and not into the vertices: a float near 5,000,000, a common
    // size for a northing, has steps of half a metre.
    Platform::Matrix4 translation = Platform::Matrix4::identity();
    for (int i = 0; i < 3; ++i)
        translation[12 + i] = origin[i];
    m_disc.localMatrix = translation;
    // Picked by the instance boxes: the square has no ray test of its own.
    preciseHit = 0;
    passMask = 1;
}

CyclomediaLink::~CyclomediaLink()
{
    // The texture is shared with the other links and freed by its handler.
    if (m_prepared)
        Render::RenderableMesh::releaseParts(m_disc, false);
}

Render::RenderableMesh* CyclomediaLink::groupMesh(int list)
{
    // Every list holds the pick entry; the square is drawn once.
    return list == 0 ? &m_disc : nullptr;
}

// Builds the buffers, the mesh part and the pick entries once. The texture is tested before
// m_prepared, so even a prepared link answers false while its texture is not active.
bool CyclomediaLink::prepare()
{
    if (!m_texture || m_texture->getState() != Resource::Handler::StateActive)
        return false;
    if (m_prepared)
        return true;
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;
    Render::MeshPart part;
    part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(m_vertices.size() * sizeof(float)),
                                                       m_vertices.data(), false);
    part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(m_indices.size() * sizeof(uint16_t)),
                                                 m_indices.data(), false);
    part.firstVertex = 0;
    // 20 floats at five per corner make 4 vertices.
    part.endVertex = static_cast<int32_t>(m_vertices.size() / 5);
    part.indexCount = static_cast<int32_t>(m_indices.size());
    part.texture = m_texture->texture;
    part.material.cullMode = 0;
    part.material.blendMode = BlendModes::Alpha;
    part.material.depthTest = 0;
    m_disc.parts.push_back(part);
    m_disc.ownerDevice = device;

    Render::RenderInstance entry;
    for (int axis = 0; axis < 3; ++axis) {
        // The position starts at index 2 of each corner's five floats, after u and v.
        float low = m_vertices[2 + axis], high = low;
        for (size_t v = 1; v < 4; ++v) {
            low = std::min(low, m_vertices[5 * v + 2 + axis]);
            high = std::max(high, m_vertices[5 * v + 2 + axis]);
        }
        // The boxes include the origin, unlike the vertices: easting 120000 with corners at 8.5
        // and 11.5 gives 120008.5 to 120011.5. The square is flat, so its lower and upper height
        // are equal.
        entry.boundsMin[axis] = m_origin[axis] + low;
        entry.boundsMax[axis] = m_origin[axis] + high;
    }
    // Ids start at 1, so an m_pickId of 0 marks a link not yet prepared. The same id goes into
    // every list.
    m_pickId = g_nextPickId.fetch_add(1);
    entry.id = m_pickId;
    for (int list = 0; list < kListCount; ++list)
        instances[list].push_back(entry);
    m_prepared = true;
    flags |= Render::Renderable::kDrawable;
    return true;
}

} // namespace Pano
