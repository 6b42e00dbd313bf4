// Image tiles of the terrain: decode, ground mesh, parts, layers, heights and ray hits.
#include "Map3D/Tile2DLoader.h"

#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Foundation/Matrix4f.h"
#include "Map3D/TileLoaderBase.h"
#include "Map3D/TileRayHit.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Vector3.h"
#include "Render/IDevice.h"
#include "Render/Material.h"
#include "Resource/Job.h"

#include <algorithm>
#include <cmath>

namespace Map3D {

namespace {

// Linear filtering with generated mipmaps.
constexpr uint32_t kTextureFlags = Render::TextureFlags::Linear | Render::TextureFlags::GenerateMipmaps;

Foundation::Matrix4f translation(float x, float y)
{
    Foundation::Matrix4f m = Foundation::Matrix4f::identity();
    m.m[12] = x;
    m.m[13] = y;
    return m;
}

// The zeroed third diagonal entry drops z, as these matrices only move two-dimensional texture
// coordinates.
Foundation::Matrix4f scale(float s)
{
    Foundation::Matrix4f m = Foundation::Matrix4f::identity();
    m.m[0] = s;
    m.m[5] = s;
    m.m[10] = 0.0f;
    return m;
}

// Vertex layouts whose texture coordinates are int16 (c * 65535 - 32768).
bool packedTexCoords(uint32_t kind)
{
    return kind == 1 || kind == 4 || kind == 5;
}

} // namespace

// The clamp makes a texture key of the same or a deeper level mean the whole image: tile level 12
// over texture level 10 gives 2, level 10 over 12 gives 0. The upper bound keeps the bit shifts in
// textureMatrix within 30 levels.
Tile2DLoader::Tile2DLoader(const Platform::TileKey& tileKey, const Platform::TileKey& textureKey)
    : m_tileKey(tileKey), m_textureKey(textureKey),
      m_levelDifference(std::clamp(tileKey.level - textureKey.level, 0, 30))
{
    passMask = 0xFFFFFCFFu; // every pass but the selection glow and the overlay
}

// Releases parts that deactivate left alone because the loader was not in the active state.
Tile2DLoader::~Tile2DLoader()
{
    if (!parts.empty())
        releaseParts(*this, true);
}

// Decodes the image, then builds the ground; the device objects wait for activate. An image that
// can't be decoded or a service that is gone passes on to the next source, while a failed build
// asks to be run again.
Resource::LoadState Tile2DLoader::onLoad(Resource::Job& job)
{
    // A retry after a failed build keeps the image decoded the first time.
    if (!(m_failedBuilds > 0 && m_geometryPending.load() && m_image.width > 0)) {
        ++m_decodes;
        m_image = Foundation::Bitmap();
        if (!m_image.decode(job.data, false) || m_image.width <= 0 || m_image.height <= 0) {
            Foundation::logWarning("Unable to load bitmap for tile %d (%d %d)", m_tileKey.level, m_tileKey.x,
                                   m_tileKey.y);
            m_image = Foundation::Bitmap();
            return Resource::LoadStateNextSource;
        }
        // Set only after a good decode. Without it buildTileGeometry would return true at once and
        // the tile would count as loaded with no mesh.
        m_geometryPending.store(true);
    }
    const GeometryServiceLinkPtr service = geometryService();
    if (!service || service->isCut())
        return Resource::LoadStateNextSource;
    if (buildTileGeometry())
        return Resource::LoadStateLoaded;
    // The service went away during the build: the tile is given up, not retried.
    if (service->isCut())
        return Resource::LoadStateNextSource;
    // Only a failed projection conversion fails a build: it would fail again for ever.
    if (++m_failedBuilds >= kMaxFailedBuilds)
        return Resource::LoadStateNextSource;
    // With a limit of 3, the first and second failures end here and the third has already gone on
    // to the next source.
    return Resource::LoadStateRetryLater;
}

void Tile2DLoader::setGeometryService(const GeometryServiceLinkPtr& link)
{
    std::lock_guard<std::mutex> lock(m_serviceMutex);
    m_service = link;
}

// Hands out a copy, so the mutex is not held during a long build and the walk can set another link
// meanwhile.
GeometryServiceLinkPtr Tile2DLoader::geometryService() const
{
    std::lock_guard<std::mutex> lock(m_serviceMutex);
    return m_service;
}

// Builds into the caller's object and leaves m_geometry alone, so a failure never damages the
// ground in use. Without a service the result is false.
bool Tile2DLoader::makeGeometry(MapGeometry::TileGeometry& geometry)
{
    const GeometryServiceLinkPtr service = geometryService();
    Orvex::IProjection* projection = Convertion::Projection::find("EPSG:3857", 1);
    bool built = false;
    if (service)
        service->with([&](MapGeometry::IMapGeometryService& s) {
            // Read first: heights arriving during the build raise the version again.
            m_elevationVersion = s.elevationVersion();
            built = s.buildTileGeometry(m_tileKey, projection, 0.0, geometry);
        });
    return built;
}

// Replaces the mesh and everything derived from it together: box, placement and vertex kind must
// match the vertices. The first three bounds are the minimum, the next three the maximum. Raising
// m_meshChanged makes the next drawing renew the buffers.
void Tile2DLoader::takeGeometry(MapGeometry::TileGeometry&& geometry)
{
    m_geometry = std::move(geometry);
    std::copy(m_geometry.bounds, m_geometry.bounds + 3, boundsMin);
    std::copy(m_geometry.bounds + 3, m_geometry.bounds + 6, boundsMax);
    placementMatrix = m_geometry.matrix;
    kind = static_cast<uint32_t>(m_geometry.vertexFormat);
    m_meshChanged.store(true);
}

bool Tile2DLoader::buildTileGeometry()
{
    if (!m_geometryPending.load())
        return true;
    MapGeometry::TileGeometry geometry;
    if (!makeGeometry(geometry))
        return false;
    takeGeometry(std::move(geometry));
    // Cleared last: other code takes a false flag as leave to read m_geometry.
    m_geometryPending.store(false);
    return true;
}

// Does nothing while the first build is pending, since the loading thread may still be filling
// m_geometry then. Only the data changes here; buildMesh moves it into the buffers later.
bool Tile2DLoader::refreshGround()
{
    if (m_geometryPending.load() || m_geometry.vertices.empty())
        return false;
    const GeometryServiceLinkPtr service = geometryService();
    bool stale = false;
    if (service)
        service->with([&](MapGeometry::IMapGeometryService& s) {
            // A new mesh generation outdates any ground, a new elevation version only an
            // incomplete one. A complete mesh built at version 7 is kept at version 8, one with
            // missing heights is rebuilt.
            stale = s.meshGeneration() != m_geometry.annotationClears ||
                    (m_geometry.incomplete && s.elevationVersion() != m_elevationVersion);
        });
    if (!stale)
        return false;
    // The drawn ground stays until a new one is there.
    MapGeometry::TileGeometry geometry;
    if (!makeGeometry(geometry) || geometry.vertices.empty() || geometry.indices.empty())
        return false;
    takeGeometry(std::move(geometry));
    return true;
}

bool Tile2DLoader::activate()
{
    return buildMesh();
}

// Maps the tile's texture coordinates to its part of the ancestor's image, first unpacking int16
// coordinates where the vertex layout has them. It reads kind, so takeGeometry must have run
// before.
void Tile2DLoader::textureMatrix(float out[16]) const
{
    Foundation::Matrix4f matrix = Foundation::Matrix4f::identity();
    const int d = m_levelDifference;
    if (d > 0) {
        // Bit i of the tile's column and row picks the half at each of the d levels up.
        double u = 0.0, v = 0.0;
        for (int i = 0; i < d; ++i) {
            // For d = 2 and column 5 (binary 101), bit 0 adds 1/4 and bit 1 adds nothing: u starts
            // at 0.25 and, with a scale of 1/4, ends at 0.5. Bits above the d lowest belong to the
            // ancestor's own column.
            u += ((m_tileKey.x >> i) & 1) / std::ldexp(1.0, d - i);
            v += ((m_tileKey.y >> i) & 1) / std::ldexp(1.0, d - i);
        }
        const float s = static_cast<float>(1.0 / std::ldexp(1.0, d));
        Foundation::Matrix4f::multiply(matrix, translation(static_cast<float>(u), static_cast<float>(v)), scale(s));
    }
    // Undoes the packing before the ancestor's part is picked: -32768 becomes 0 and 32767 becomes
    // 1.
    if (packedTexCoords(kind)) {
        Foundation::Matrix4f::multiply(matrix, matrix, scale(1.0f / 65535.0f));
        Foundation::Matrix4f::multiply(matrix, matrix, translation(32768.0f, 32768.0f));
    }
    std::copy(matrix.m, matrix.m + 16, out);
}

// The first call makes buffers, texture and parts; later calls only renew the buffers, because the
// image is gone by then. False means there is no mesh, no device or an unusable vertex layout or
// index, and no part has been made.
bool Tile2DLoader::buildMesh()
{
    if (m_geometry.vertices.empty() || m_geometry.indices.empty())
        return false;
    Render::IDevice* device = ::currentDevice();
    if (!device)
        return false;
    if (!parts.empty()) {
        updateBuffers();
        m_meshChanged.store(false);
        return true;
    }
    // Indices past the vertices would make the device read beyond the buffer.
    const int32_t vertexSize = MapGeometry::IMapGeometryService::vertexSizeOf(m_geometry.vertexFormat);
    if (vertexSize <= 0)
        return false;
    // The vertices are stored as plain floats, so the count comes from bytes: 100 floats with
    // 20-byte vertices are 20 vertices, and index 20 is already refused.
    const size_t vertexCount = m_geometry.vertices.size() * sizeof(float) / static_cast<size_t>(vertexSize);
    for (const auto* list : {&m_geometry.indices, &m_geometry.skirtIndices})
        for (uint16_t index : *list)
            if (index >= vertexCount)
                return false;

    Render::MeshPart part;
    part.vertexBuffers[0] = device->createVertexBuffer(
        static_cast<int32_t>(m_geometry.vertices.size() * sizeof(float)), m_geometry.vertices.data(), false);
    part.firstVertex = static_cast<int32_t>(m_geometry.minIndex);
    // One past the highest index used, so a maximum of 288 gives 289.
    part.endVertex = static_cast<int32_t>(m_geometry.maxIndex) + 1;
    part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(m_geometry.indices.size() * sizeof(uint16_t)),
                                                 m_geometry.indices.data(), false);
    part.indexCount = static_cast<int32_t>(m_geometry.indices.size());
    part.texture = device->createTextureFromBitmap(m_image, kTextureFlags);
    // The texture now holds the picture, so the decoded copy can go. After the parts are released,
    // a new onLoad has to decode it again.
    m_image.clear();
    part.material.cullMode = 0;
    part.material.stencilWrite = 1;
    part.material.stencilTest = 1;
    textureMatrix(part.textureMatrix);
    if (packedTexCoords(kind)) {
        Foundation::Matrix4f layer;
        // Layer textures get the unpacking alone, without the ancestor's part that textureMatrix
        // adds for the tile image.
        Foundation::Matrix4f::multiply(layer, scale(1.0f / 65535.0f), translation(32768.0f, 32768.0f));
        std::copy(layer.m, layer.m + 16, part.layerTextureMatrix);
    }
    if (kind == 4) {
        part.material.shaderName = Render::ShaderNames::lightTexture;
        part.material.shaderIndex = -1;
    }
    parts.push_back(part);
    if (!m_geometry.skirtIndices.empty()) {
        // Copied once the part is complete, so the skirt shares its vertex buffer, texture and
        // matrices. Only the index buffer, vertex range and material settings differ.
        Render::MeshPart skirt = part;
        skirt.indexBuffer = device->createIndexBuffer(
            static_cast<int32_t>(m_geometry.skirtIndices.size() * sizeof(uint16_t)), m_geometry.skirtIndices.data(),
            false);
        skirt.indexCount = static_cast<int32_t>(m_geometry.skirtIndices.size());
        skirt.firstVertex = 0;
        skirt.endVertex = static_cast<int32_t>(m_geometry.skirtLast) + 1;
        skirt.material.stencilWrite = 0;
        // A skirt is a wall under the tile's edge, seen through a crack from either side.
        skirt.material.cullMode = 2;
        parts.push_back(skirt);
    }
    ownerDevice = device;
    flags |= kDrawable;
    m_meshChanged.store(false);
    return true;
}

// Swaps the buffers under the existing parts and keeps their textures, so layers already attached
// survive a change of ground. The device that made the buffers is preferred, as their ids belong
// to it.
void Tile2DLoader::updateBuffers()
{
    Render::IDevice* device = ownerDevice ? ownerDevice : ::currentDevice();
    if (!device)
        return;
    Render::MeshPart& first = parts[0];
    // A mesh of another size than the buffers were made for is made afresh.
    Render::IDevice::release(device, Render::IDevice::ObjectKind::Buffer, first.vertexBuffers[0]);
    Render::IDevice::release(device, Render::IDevice::ObjectKind::Buffer, first.indexBuffer);
    const Render::BufferId vertices = device->createVertexBuffer(
        static_cast<int32_t>(m_geometry.vertices.size() * sizeof(float)), m_geometry.vertices.data(), false);
    const Render::BufferId indices = device->createIndexBuffer(
        static_cast<int32_t>(m_geometry.indices.size() * sizeof(uint16_t)), m_geometry.indices.data(), false);
    // The parts share one vertex buffer: it is released once above, and each part must then point
    // to the new one.
    for (Render::MeshPart& part : parts)
        part.vertexBuffers[0] = vertices;
    first.indexBuffer = indices;
    first.indexCount = static_cast<int32_t>(m_geometry.indices.size());
    if (parts.size() >= 2 && !m_geometry.skirtIndices.empty()) {
        Render::IDevice::release(device, Render::IDevice::ObjectKind::Buffer, parts[1].indexBuffer);
        parts[1].indexBuffer = device->createIndexBuffer(
            static_cast<int32_t>(m_geometry.skirtIndices.size() * sizeof(uint16_t)), m_geometry.skirtIndices.data(),
            false);
        parts[1].indexCount = static_cast<int32_t>(m_geometry.skirtIndices.size());
    }
}

// Reports success even when there was nothing to release.
bool Tile2DLoader::deactivate()
{
    if (getState() == StateActive && !parts.empty())
        releaseParts(*this, true);
    return true;
}

// Accepts layers 0 to kLayerCount inclusive, as 0 is the tile image and the source's layers
// follow. The mask has no bit for the tile image; layer 3, for example, uses bit 2, value 4.
void Tile2DLoader::setLayerTexture(int layer, Render::TextureId texture, bool premultiplied)
{
    if (layer < 0 || layer > Render::MeshPart::kLayerCount)
        return;
    if (layer >= 1) {
        const uint32_t bit = 1u << (layer - 1);
        m_premultipliedMask = premultiplied ? (m_premultipliedMask | bit) : (m_premultipliedMask & ~bit);
    }
    // Reaches only parts that exist, so a texture set before buildMesh is not applied to later
    // ones. The skirt gets it too and shows the same layers as the surface.
    for (Render::MeshPart& part : parts) {
        setPartLayerTexture(part, layer, texture);
        part.material.shaderIndex = -1;
    }
}

double Tile2DLoader::referenceHeight() const
{
    if (m_geometry.vertices.empty() || m_geometry.indices.empty())
        return 0.0;
    return m_geometry.request.height;
}

// Asks the service rather than the tile's own mesh, so it does not depend on the parts or on the
// ground drawn. On failure the caller's height is left unchanged.
bool Tile2DLoader::sampleHeight(const double point[3], double& height)
{
    const GeometryServiceLinkPtr service = geometryService();
    const Platform::Vector3 in{point[0], point[1], point[2]};
    Platform::Vector3 out{};
    int32_t level = 0;
    bool sampled = false;
    if (service)
        service->with([&](MapGeometry::IMapGeometryService& s) {
            sampled = s.sampleHeight(Convertion::Projection::find("EPSG:3857", 1), m_tileKey.level, in, out, level);
        });
    if (!sampled)
        return false;
    height = out.z;
    return true;
}

// Searches the surface indices only, in the mesh's local space, and brings the nearest point back
// to world space. False without a mesh or a hit.
bool Tile2DLoader::intersectRay(const double origin[3], const double direction[3], double hit[3],
                                double normal[3]) const
{
    const int32_t vertexSize = MapGeometry::IMapGeometryService::vertexSizeOf(m_geometry.vertexFormat);
    if (vertexSize <= 0 || m_geometry.vertices.empty() || m_geometry.indices.empty())
        return false;
    const size_t stride = static_cast<size_t>(vertexSize) / sizeof(float);
    const Platform::Matrix4& m = m_geometry.matrix;
    // Only the matrix's translation is taken off the origin and the direction is used as it is, so
    // this relies on a placement that does not turn or scale the mesh.
    const double local[3] = {origin[0] - m.m[12], origin[1] - m.m[13], origin[2] - m.m[14]};
    double point[3];
    if (!nearestTriangleHit(m_geometry.vertices, stride, stride - 3, m_geometry.indices, local, direction, point,
                            normal))
        return false;
    const double in[4] = {point[0], point[1], point[2], 1.0};
    double out[4];
    Platform::Matrix4::transform(out, m, in);
    std::copy(out, out + 3, hit);
    return true;
}

// Works in local arrays, so the caller's best hit so far is not overwritten before keepNearerHit
// has compared distances. After a miss they hold nothing usable, which is why found is passed
// along.
int64_t Tile2DLoader::intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                                double normal[3])
{
    double point[3], facing[3];
    const bool found = intersectRay(origin, direction, point, facing);
    return keepNearerHit(found, origin, point, facing, distance, hit, normal);
}

} // namespace Map3D
