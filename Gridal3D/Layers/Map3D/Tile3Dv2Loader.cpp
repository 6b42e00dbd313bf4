// Loading, activating and sampling version-2 tiles.
#include "Map3D/Tile3Dv2Loader.h"

#include "Foundation/Log.h"
#include "Map3D/Tile3Dv2Geometry.h"
#include "Map3D/TileGeodesy.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Resource/Job.h"
#include "Resource/ResourceData.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Map3D {

namespace {

// Linear filtering with generated mipmaps; repeat wrapping when texture coordinates leave 0 to 1.
constexpr uint32_t kTextureFlags = Render::TextureFlags::Linear | Render::TextureFlags::GenerateMipmaps;

// One coordinate outside 0 to 1 is enough. The limits themselves count as inside, so a range of
// exactly 0 to 1 needs no repeat wrapping.
bool leavesUnitRange(const Tile3Dv2Block& block)
{
    for (double value : block.textureRange)
        if (value < 0.0 || value > 1.0)
            return true;
    return false;
}

} // namespace

// `levels` is clamped to 0 to 31, and 0 turns the sub-grid step in load() off.
Tile3Dv2Loader::Tile3Dv2Loader(const Platform::TileKey& key, bool placeholderTextures, bool drapedOverlays,
                               double minimumCoverage, int levels, bool mirror)
    : m_key(key), m_placeholderTextures(placeholderTextures), m_drapedOverlays(drapedOverlays),
      m_minimumCoverage(minimumCoverage), m_levels(std::clamp(levels, 0, 31)), m_mirror(mirror)
{
    // All mask bits are set except 8 and 9.
    passMask = 0xFFFFFCFFu;
    // The box starts inside out, so it is empty until load() copies in the tile's own.
    for (int axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = FLT_MAX;
        boundsMax[axis] = -FLT_MAX;
    }
}

Tile3Dv2Loader::~Tile3Dv2Loader()
{
    releaseDeviceParts();
}

Resource::LoadState Tile3Dv2Loader::onLoad(Resource::Job& job)
{
    return load(job.data) ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
}

// Starts from empty data because the readers append to what they are given. The order matters: the
// frame and box come first, then the coverage test, then the changes to the parts, and last the
// height map or merge that works on the finished parts. After a false return, the next load() or
// unload() clears what was read.
bool Tile3Dv2Loader::load(Resource::ResourceData& stream)
{
    m_tile = Tile3Dv2Data();
    m_heightMap = Foundation::Bitmap();
    m_meanHeight = 0.0;
    Tile3Dv2ReadOptions options;
    options.placeholderTextures = m_placeholderTextures;
    options.powerOfTwoTextures = !Render::IDevice::nonPowerOfTwoTextures();
    options.mirrorVersion0100 = m_mirror;
    if (!readTile3Dv2(stream, options, m_tile))
        return false;
    localMatrix = Platform::Matrix4::identity();
    for (int axis = 0; axis < 3; ++axis) {
        // Elements 0, 5 and 10 scale and elements 12 to 14 move, so world = origin + extent x
        // local. With origin 10 and extent 2, a local 0.5 lands on 11.
        localMatrix.m[axis * 5] = m_tile.extent[axis];
        localMatrix.m[12 + axis] = m_tile.origin[axis];
        boundsMin[axis] = m_tile.boundsMin[axis];
        boundsMax[axis] = m_tile.boundsMax[axis];
    }
    kind = m_tile.layout.kind;
    // A well-formed file without index records has nothing to draw and counts as a failed load.
    if (m_tile.parts.empty())
        return false;
    if (m_minimumCoverage > 0.0 && !m_tile.layout.quantised()) {
        const double coverage = tileCoverage(m_tile, m_key.bounds);
        if (coverage < m_minimumCoverage) {
            Foundation::logWarning("Rejecting tile due to low coverage. Coverage = %f", coverage);
            return false;
        }
    }
    if (m_drapedOverlays) {
        // Coordinates are earth-centred, so the direction from the origin to the middle of the box
        // is up. A middle of (0, 3, 4) has length 5 and gives (0, 0.6, 0.8).
        double up[3];
        double length = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            up[axis] = (boundsMin[axis] + boundsMax[axis]) * 0.5;
            length += up[axis] * up[axis];
        }
        length = std::sqrt(length);
        // A box around the earth's centre has no up direction: such a tile hangs no skirts.
        const bool skirts = length > 0.0 && std::isfinite(length);
        for (double& component : up)
            component = skirts ? component / length : 0.0;
        // The count is taken before the loop, so a part appended while it runs would not be
        // visited. The sub-grid is selected before the skirt is added, so the skirt is made for
        // the part as it will be drawn.
        const size_t count = m_tile.parts.size();
        for (size_t i = 0; i < count; ++i) {
            if (m_levels > 0 && !selectSubGrid(m_tile, i, m_levels, m_key.x, m_key.y))
                return false;
            if (skirts && !addSkirt(m_tile, i, up))
                return false;
        }
        // Replaces the box read from the file, as the steps above work on the geometry it was
        // taken from.
        updateBounds();
    }
    if (m_key.level > 0 && m_tile.layout.blockType == 1)
        buildHeightMap(m_tile, m_key.bounds, m_heightMap, m_meanHeight);
    else if (m_tile.layout.quantised())
        mergeQuantisedParts(m_tile);
    return true;
}

// m_ownsTextures goes along so that textures handed in through applyOverlayTexture() are not
// released as the tile's own.
void Tile3Dv2Loader::releaseDeviceParts()
{
    if (!parts.empty())
        releaseParts(*this, m_ownsTextures);
}

// Device parts go first, then the data they were built from. Clearing kDrawable undoes what
// activate() set.
void Tile3Dv2Loader::unload()
{
    releaseDeviceParts();
    m_tile = Tile3Dv2Data();
    m_heightMap = Foundation::Bitmap();
    m_meanHeight = 0.0;
    flags &= ~kDrawable;
}

// Turns the loaded tile into device objects: one vertex buffer per block, one texture per image
// record, and one mesh part per tile part that refers to them by number. Without a current device
// it returns false before changing anything.
bool Tile3Dv2Loader::activate()
{
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;
    releaseDeviceParts();
    // An earlier overlay may have cleared this. The textures created below belong to the tile
    // again.
    m_ownsTextures = true;
    kind = m_tile.layout.kind;
    std::vector<Render::BufferId> vertexBuffers;
    // Several parts may name the same block, so buffers are made per block and shared, not made
    // once per part.
    for (const Tile3Dv2Block& block : m_tile.blocks)
        vertexBuffers.push_back(device->createVertexBuffer(static_cast<int32_t>(block.vertices.size()),
                                                           block.vertices.data(), false));
    // Wrapping is a property of the texture, not of the part: if one part's block reaches u = 1.5,
    // the texture repeats for all parts that use it.
    std::vector<bool> repeats(m_tile.textures.size(), false);
    for (const Tile3Dv2Part& part : m_tile.parts)
        if (part.texture >= 0 && leavesUnitRange(m_tile.blocks[part.block]))
            repeats[static_cast<size_t>(part.texture)] = true;
    // Records that hold only a colour keep id 0, so texture numbers and this list stay in step.
    std::vector<Render::TextureId> textures(m_tile.textures.size(), 0);
    for (size_t i = 0; i < m_tile.textures.size(); ++i)
        if (m_tile.textures[i].hasImage)
            textures[i] = device->createTextureFromBitmap(
                m_tile.textures[i].image, kTextureFlags | (repeats[i] ? Render::TextureFlags::Repeat : 0u));
    for (const Tile3Dv2Part& source : m_tile.parts) {
        const Tile3Dv2Block& block = m_tile.blocks[source.block];
        Render::MeshPart part;
        part.vertexBuffers[0] = vertexBuffers[source.block];
        // Sizes are in bytes and an index takes two: 300 indices make a 600-byte buffer. A part
        // whose indices were cut to nothing gets no buffer.
        if (!source.indices.empty())
            part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(source.indices.size() * 2),
                                                         source.indices.data(), false);
        part.indexCount = static_cast<int32_t>(source.indices.size());
        part.endVertex = static_cast<int32_t>(block.vertexCount);
        part.material.cullMode = 2;
        if (source.parametric)
            part.material.shaderName = Render::ShaderNames::parametricMesh;
        // These boxes stay in the tile's local frame. localMatrix carries them to the world
        // together with the vertices.
        for (int axis = 0; axis < 3; ++axis) {
            part.boundsMin[axis] = static_cast<float>(block.boxMin[axis]);
            part.boundsMax[axis] = static_cast<float>(block.boxMax[axis]);
        }
        // Overlays start with the same matrix as the part's own texture, so both unpack the stored
        // coordinates in the same way.
        std::copy(block.textureMatrix.m, block.textureMatrix.m + 16, part.textureMatrix);
        std::copy(block.textureMatrix.m, block.textureMatrix.m + 16, part.layerTextureMatrix);
        if (source.texture >= 0) {
            const Tile3Dv2Texture& texture = m_tile.textures[static_cast<size_t>(source.texture)];
            if (texture.hasImage) {
                part.texture = textures[static_cast<size_t>(source.texture)];
                // Alpha testing is for 32-bit images that are not blended. A blended texture gets
                // the Alpha blend mode below instead.
                part.material.alphaTest = texture.image.bitsPerPixel == 32 && !texture.blend;
            } else {
                std::copy(texture.colour, texture.colour + 4, part.material.colour);
            }
            if (texture.blend)
                part.material.blendMode = BlendModes::Alpha;
        }
        parts.push_back(part);
    }
    ownerDevice = device;
    // Only the geometry stays, for ray hits and bounds.
    m_tile.textures.clear();
    // Set last, once the parts and their device exist.
    flags |= kDrawable;
    return true;
}

// Acts only on an active tile and returns true either way. The tile data goes too, so a new load()
// must come before the next activation.
bool Tile3Dv2Loader::deactivate()
{
    if (getState() == StateActive) {
        releaseDeviceParts();
        m_tile = Tile3Dv2Data();
        m_heightMap = Foundation::Bitmap();
        flags &= ~kDrawable;
    }
    return true;
}

bool Tile3Dv2Loader::requiresRenderThread()
{
    return true;
}

bool Tile3Dv2Loader::isContextFree()
{
    return false;
}

// Answers from the resource state, not from the kDrawable flag.
bool Tile3Dv2Loader::isDrawable()
{
    return getState() == StateActive;
}

bool Tile3Dv2Loader::isFlagged()
{
    return getState() == StateActive;
}

// `distance` is a limit on entry and the new nearest distance on return, so one variable can be
// passed along a row of tiles. With 500 on entry, a hit at 300 is taken and leaves 300; a hit at
// 400 in the next tile then returns -1. On a miss the outputs stay as they were.
int64_t Tile3Dv2Loader::intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                                  double normal[3])
{
    double point[3], facing[3];
    if (!intersectRay(origin, direction, point, facing))
        return -1;
    // Measured again in world units, because intersectRay() searches in a frame scaled per axis,
    // where lengths differ.
    double along = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        along += (point[axis] - origin[axis]) * (point[axis] - origin[axis]);
    along = std::sqrt(along);
    if (along >= distance)
        return -1;
    distance = along;
    std::copy(point, point + 3, hit);
    std::copy(facing, facing + 3, normal);
    return 0;
}

int Tile3Dv2Loader::intersectLocal(const double origin[3], const double direction[3], double hit[3], double normal[3])
{
    return intersectRay(origin, direction, hit, normal) ? 1 : 0;
}

// Goes through Mercator because the height map is sampled by Mercator position within the key's
// bounds. Only the height is replaced; the way back uses the same x and y. `out` is written on
// success only.
bool Tile3Dv2Loader::surfacePoint(const double point[3], double out[3]) const
{
    const Geodesy::Geodetic g = Geodesy::fromEarthCentred(point[0], point[1], point[2]);
    double x, y, height;
    Geodesy::toMercator(g, x, y);
    if (!sampleHeightMap(m_heightMap, m_key.bounds, x, y, height))
        return false;
    double latitude, longitude;
    Geodesy::fromMercator(x, y, latitude, longitude);
    Geodesy::toEarthCentred(latitude, longitude, height, out);
    return true;
}

bool Tile3Dv2Loader::intersectRay(const double origin[3], const double direction[3], double hit[3],
                                  double normal[3]) const
{
    // Quantised tiles keep their positions as packed words and are not searched.
    if (m_tile.layout.quantised() || m_tile.parts.empty())
        return false;
    double localOrigin[3], localDirection[3];
    double length = 0.0;
    // The inverse of localMatrix is applied to the ray, which spares transforming each vertex.
    for (int axis = 0; axis < 3; ++axis) {
        localOrigin[axis] = (origin[axis] - m_tile.origin[axis]) / m_tile.extent[axis];
        localDirection[axis] = direction[axis] / m_tile.extent[axis];
        length += localDirection[axis] * localDirection[axis];
    }
    // Dividing by the extents changes the length of the direction, so it is normalised again: (1,
    // 0, 0) with an extent of 2 becomes 0.5 long. A zero direction gives 0, and a zero extent
    // gives infinity or NaN; the negated comparison also catches NaN.
    length = std::sqrt(length);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    for (double& component : localDirection)
        component /= length;
    double distance, local[3];
    if (!intersectTile(m_tile, localOrigin, localDirection, distance, local, normal))
        return false;
    for (int axis = 0; axis < 3; ++axis)
        hit[axis] = m_tile.origin[axis] + m_tile.extent[axis] * local[axis];
    return true;
}

void Tile3Dv2Loader::updateBounds()
{
    // Without parts the previous box stays, rather than becoming an inside-out one.
    if (m_tile.parts.empty())
        return;
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const Tile3Dv2Part& part : m_tile.parts) {
        const Tile3Dv2Block& block = m_tile.blocks[part.block];
        // Both corners go through minimum and maximum, so a negative extent still yields an
        // ordered box: origin 100, extent -2 and corners 0 and 10 give 80 to 100.
        for (const double* corner : {block.boxMin, block.boxMax})
            for (int axis = 0; axis < 3; ++axis) {
                const double world = m_tile.origin[axis] + m_tile.extent[axis] * corner[axis];
                low[axis] = std::min(low[axis], world);
                high[axis] = std::max(high[axis], world);
            }
    }
    std::copy(low, low + 3, boundsMin);
    std::copy(high, high + 3, boundsMax);
}

void Tile3Dv2Loader::applyOverlayTexture(int index, Render::TextureId texture, bool flag)
{
    // kLayerCount itself is valid, because overlay i sits in slot i - 1 and 0 stands for the
    // part's own texture.
    if (index < 0 || index > Render::MeshPart::kLayerCount)
        return;
    // The first overlay, whatever its index, releases the textures made by activate(). From then
    // on the tile owns none, so later releases leave the caller's textures alone.
    if (m_ownsTextures) {
        releasePartTextures(*this);
        m_ownsTextures = false;
    }
    // Overlay 3 uses bit 2 (value 4) and slot 2. Index 0 has no bit.
    if (index >= 1) {
        const uint32_t bit = 1u << (index - 1);
        m_overlayMask = flag ? (m_overlayMask | bit) : (m_overlayMask & ~bit);
    }
    for (Render::MeshPart& part : parts) {
        if (index == 0) {
            part.texture = texture;
        } else {
            part.layerTextures[index - 1] = texture;
            // The layer count follows the index just applied: 1 and then 2 leaves 2.
            part.layerCount = index;
        }
        part.material.alphaTest = 0;
        part.material.blendMode = BlendModes::Alpha;
    }
}

} // namespace Map3D
