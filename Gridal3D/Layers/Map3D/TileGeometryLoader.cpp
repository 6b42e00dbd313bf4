// Height-map tiles of the terrain: samples to an earth-centred grid with its skirt ring, the
// placeholder tint, parts, overlays, heights and ray hits.
#include "Map3D/TileGeometryLoader.h"

#include "Foundation/Log.h"
#include "Map3D/TileGeodesy.h"
#include "Map3D/TileLoaderBase.h"
#include "Map3D/TileRayHit.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/Material.h"
#include "Resource/Job.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Map3D {

namespace {

constexpr uint32_t kByteFormat = 13;
constexpr uint32_t kFloatFormat = 15;
constexpr uint32_t kDoubleFormat = 16;
constexpr uint32_t kRgbaFormat = 2;
// The offset as the float samples hold it: a raw sample of the offset is exactly sea level.
constexpr double kSeaLevel = static_cast<float>(TileGeometryLoader::kHeightOffset);

void toEarthCentred(double x, double y, double height, double out[3])
{
    x = std::clamp(x, -Geodesy::kMercatorHalf, Geodesy::kMercatorHalf);
    double latitude, longitude;
    Geodesy::fromMercator(x, y, latitude, longitude);
    longitude = std::clamp(longitude, -Geodesy::kPi, Geodesy::kPi);
    latitude = std::clamp(latitude, -Geodesy::kPi / 2.0, Geodesy::kPi / 2.0);
    Geodesy::toEarthCentred(latitude, longitude, height, out);
}

} // namespace

TileGeometryLoader::TileGeometryLoader(const Platform::TileKey& nodeKey, const Platform::TileKey& heldKey,
                                       bool placeholder, bool skirt)
    : m_nodeKey(nodeKey), m_heldKey(heldKey), m_placeholder(placeholder), m_skirt(skirt)
{
    passMask = 0xFFFFFCFFu; // every pass but the selection glow and the overlay
    for (int axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = 0.0;
        boundsMax[axis] = 0.0;
    }
}

TileGeometryLoader::~TileGeometryLoader()
{
    if (!parts.empty())
        releaseParts(*this, m_placeholder);
}

Resource::LoadState TileGeometryLoader::onLoad(Resource::Job& job)
{
    Foundation::Bitmap heights;
    // An image that does not decode fails in the build with the others that are no height map.
    if (!heights.decode(job.data, false))
        heights = Foundation::Bitmap();
    if (!build(std::move(heights)))
        return Resource::LoadStateNextSource;
    return Resource::LoadStateLoaded;
}

float TileGeometryLoader::sample(int column, int row) const
{
    const int W = m_heightMap.width, H = m_heightMap.height;
    column = std::clamp(column, 0, W - 1);
    row = std::clamp(row, 0, H - 1);
    float value;
    std::memcpy(&value, m_heightMap.pixels.data() + (static_cast<size_t>(row) * W + column) * 4, 4);
    return value;
}

bool TileGeometryLoader::build(Foundation::Bitmap heights)
{
    m_vertices.clear();
    m_gridIndices.clear();
    m_skirtIndices.clear();
    m_placeholderImage = Foundation::Bitmap();
    m_heightTotal = 0.0;
    m_gridVertexCount = 0;
    // Height samples are float; grey bytes and doubles are brought to float as elevation tiles
    // do. Anything else (colour images among them) is not a height map.
    if (heights.format == kByteFormat)
        heights.convertByteToFloat();
    else if (heights.format == kDoubleFormat)
        heights.convertDoubleToFloat();
    if (heights.format != kFloatFormat || heights.bitsPerPixel != 32 || heights.width <= 0 || heights.height <= 0 ||
        heights.pixels.size() < static_cast<size_t>(heights.width) * static_cast<size_t>(heights.height) * 4) {
        Foundation::logWarning("Unable to load height map for tile %d (%d %d)", m_nodeKey.level, m_nodeKey.x,
                               m_nodeKey.y);
        m_heightMap = Foundation::Bitmap();
        return false;
    }
    m_heightMap = std::move(heights);
    const int W = m_heightMap.width, H = m_heightMap.height;

    toEarthCentred(m_heldKey.bounds[0], m_heldKey.bounds[1], 0.0, m_origin);
    localMatrix = Platform::Matrix4::identity();
    localMatrix.m[12] = m_origin[0];
    localMatrix.m[13] = m_origin[1];
    localMatrix.m[14] = m_origin[2];

    const int d = std::clamp(m_nodeKey.level - m_heldKey.level, 0, 30);
    const int w = W >> d, h = H >> d;
    const int64_t mask = (int64_t(1) << d) - 1;
    // Sample (a, r) stands a samples east of the held tile's west edge and r + 1 samples south
    // of its north edge, as gridal-height-tiles and the map geometry lay them out: the last row
    // lies on the south edge, and the north edge and the east edge belong to the next tiles'
    // first samples, which a tile does not hold (its first row and last column stand in).
    const int x0 = static_cast<int>(w * (m_nodeKey.x & mask));
    const int y0 = static_cast<int>(H - h * (mask - (m_nodeKey.y & mask))) - 1;
    const double* node = m_nodeKey.bounds;
    const double* held = m_heldKey.bounds;
    // A window wider than 16-bit indices can address is stepped through. A node with fewer
    // samples than kMinCells a side (finer than its held tile's samples) still gets that many
    // cells, their heights read between the samples: one cell over a wide node would lie far
    // below its heights where the curved earth bends away from its straight edges.
    const int limit = m_skirt ? kMaxWindowWithRing : kMaxWindow;
    const int cellsX = std::clamp(w, kMinCells, limit), cellsY = std::clamp(h, kMinCells, limit);
    // Each vertex on a sample of the window: its height is that sample's.
    const bool onSamples = cellsX == w && cellsY == h;
    const double dx = (node[2] - node[0]) / cellsX;
    const double dy = (node[3] - node[1]) / cellsY;
    const int cols = cellsX + 1, rows = cellsY + 1;
    const int ring = m_skirt ? 1 : 0;
    const int S = cols + 2 * ring, R = rows + 2 * ring;
    m_rowLength = S;
    m_rowCount = R;
    m_vertices.assign(static_cast<size_t>(S) * R * 5, 0.0f);
    const float skirtDepth = static_cast<float>(-0.125 * (node[2] - node[0]));
    // The ring lies outside the node's edges, a twentieth of the skirt's depth: the skirt slopes
    // out and down from the edge, so that it covers what lies between this mesh and the next
    // seen from straight above too (where a wall hanging straight down is seen edge on), and a
    // ray through a sliver between them meets it twenty times the sliver's width (in Web
    // Mercator metres) below the edge. It pokes out of a lower neighbour's ground by a
    // twentieth of the step.
    const double k = -skirtDepth / 20.0;

    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int ar = 0; ar < R; ++ar) {
        for (int ac = 0; ac < S; ++ac) {
            // Grid column and row, clamped onto the grid for ring vertices.
            const int c = std::clamp(ac - ring, 0, cols - 1), r = std::clamp(ar - ring, 0, rows - 1);
            double x = c == cols - 1 ? node[2] : node[0] + c * dx;
            double y = r == rows - 1 ? node[3] : node[1] + r * dy;
            float u, v;
            if (m_placeholder) {
                // The tint is the held tile's picture: a node's place in it, also for a node finer
                // than the samples (one cell, no window). Each texel's middle lies on its sample.
                u = static_cast<float>((x - held[0]) / (held[2] - held[0]) + 0.5 / W);
                v = static_cast<float>((held[3] - y) / (held[3] - held[1]) - 0.5 / H);
            } else {
                u = static_cast<float>(static_cast<double>(c) / (cols - 1));
                v = static_cast<float>(1.0 - static_cast<double>(r) / (rows - 1));
            }
            const bool westRing = ring && ac == 0, eastRing = ring && ac == S - 1;
            const bool southRing = ring && ar == 0, northRing = ring && ar == R - 1;
            double height;
            if (westRing || eastRing || southRing || northRing) {
                // An overlay's picture ends at the ring's side; the tint keeps the edge's place.
                if (westRing)
                    x = node[0] - k, u = m_placeholder ? u : 0.0f;
                if (eastRing)
                    x = node[2] + k, u = m_placeholder ? u : 1.0f;
                if (southRing)
                    y = node[1] - k, v = m_placeholder ? v : 1.0f;
                if (northRing)
                    y = node[3] + k, v = m_placeholder ? v : 0.0f;
                // Past the 180 degree meridian the ring lies across it, over the next tile.
                if (x > Geodesy::kMercatorHalf)
                    x -= 2.0 * Geodesy::kMercatorHalf;
                else if (x < -Geodesy::kMercatorHalf)
                    x += 2.0 * Geodesy::kMercatorHalf;
                height = skirtDepth;
            } else {
                // The walk halves its tiles' bounds where the held tile's are computed from its
                // column: an edge may lie a rounding error outside the held tile, and must still
                // take the edge's height, not fall to the skirt's depth.
                if (onSamples) {
                    height = (sample(x0 + c, y0 - r) - kSeaLevel) * kHeightFactor;
                } else if (!sampleHeight(std::clamp(x, held[0], held[2]), std::clamp(y, held[1], held[3]), height)) {
                    height = skirtDepth;
                }
                m_heightTotal += height;
                ++m_gridVertexCount;
            }
            double world[3];
            toEarthCentred(x, y, height, world);
            if (!(westRing || eastRing || southRing || northRing))
                for (int axis = 0; axis < 3; ++axis) {
                    low[axis] = std::min(low[axis], world[axis]);
                    high[axis] = std::max(high[axis], world[axis]);
                }
            float* out = m_vertices.data() + (static_cast<size_t>(ar) * S + ac) * 5;
            out[0] = u;
            out[1] = v;
            for (int axis = 0; axis < 3; ++axis)
                out[2 + axis] = static_cast<float>(world[axis] - m_origin[axis]);
        }
    }
    std::copy(low, low + 3, boundsMin);
    std::copy(high, high + 3, boundsMax);

    auto cell = [S](std::vector<uint16_t>& list, int r, int c) {
        const int a = S * r + c, b = a + S;
        const int corners[6] = {a, b + 1, a + 1, a, b, b + 1};
        for (int index : corners)
            list.push_back(static_cast<uint16_t>(index));
    };
    for (int r = ring; r < ring + rows - 1; ++r)
        for (int c = ring; c < ring + cols - 1; ++c)
            cell(m_gridIndices, r, c);
    if (ring) {
        for (int c = 0; c <= S - 2; ++c)
            cell(m_skirtIndices, 0, c);
        for (int r = 0; r <= R - 2; ++r)
            cell(m_skirtIndices, r, S - 2);
        for (int c = 0; c <= S - 2; ++c)
            cell(m_skirtIndices, R - 2, c);
        for (int r = 0; r <= R - 2; ++r)
            cell(m_skirtIndices, r, 0);
    }
    if (m_placeholder)
        tint();
    return true;
}

void TileGeometryLoader::tint()
{
    const int W = m_heightMap.width, H = m_heightMap.height;
    m_placeholderImage.create(W, H, kRgbaFormat, 0);
    for (int row = 0; row < H; ++row) {
        for (int column = 0; column < W; ++column) {
            const double above = sample(column, row) - kSeaLevel;
            double t = above / 500.0;
            if (t > 0.8)
                t = above / 5000.0 + 0.8;
            t = std::clamp(t, 0.2, 1.0);
            // NaN samples come out as the lowest tint.
            if (std::isnan(t))
                t = 0.2;
            uint8_t* p = m_placeholderImage.pixels.data() + (static_cast<size_t>(row) * W + column) * 4;
            p[0] = p[1] = static_cast<uint8_t>(t * 255.0);
            p[2] = static_cast<uint8_t>(std::min(255.0, above > 0.0 ? t * 255.0 : 2.0 * t * 255.0));
            p[3] = 255;
        }
    }
}

bool TileGeometryLoader::activate()
{
    if (m_vertices.empty() || m_gridIndices.empty())
        return false;
    Render::IDevice* device = ::currentDevice();
    if (!device)
        return false;
    if (!parts.empty())
        releaseParts(*this, m_placeholder);
    kind = Render::kKindMeshTextured;
    Render::MeshPart grid;
    grid.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(m_vertices.size() * sizeof(float)),
                                                       m_vertices.data(), false);
    grid.endVertex = static_cast<int32_t>(m_vertices.size() / 5);
    grid.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(m_gridIndices.size() * sizeof(uint16_t)),
                                                 m_gridIndices.data(), false);
    grid.indexCount = static_cast<int32_t>(m_gridIndices.size());
    if (m_placeholder) {
        grid.texture = device->createTextureFromBitmap(
            m_placeholderImage, Render::TextureFlags::Linear | Render::TextureFlags::GenerateMipmaps);
        m_placeholderImage = Foundation::Bitmap();
    }
    grid.material.cullMode = 1;
    grid.material.stencilWrite = 1;
    grid.material.stencilTest = 1;
    parts.push_back(grid);
    if (!m_skirtIndices.empty()) {
        Render::MeshPart skirt = grid;
        skirt.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(m_skirtIndices.size() * sizeof(uint16_t)),
                                                      m_skirtIndices.data(), false);
        skirt.indexCount = static_cast<int32_t>(m_skirtIndices.size());
        skirt.material.stencilWrite = 0;
        // A skirt is a wall under the tile's edge, seen through a crack from either side.
        skirt.material.cullMode = 2;
        parts.push_back(skirt);
    }
    ownerDevice = device;
    flags |= kDrawable;
    return true;
}

bool TileGeometryLoader::deactivate()
{
    if (getState() == StateActive && !parts.empty())
        releaseParts(*this, m_placeholder);
    return true;
}

void TileGeometryLoader::applyOverlay(int index, Render::TextureId texture, bool flag)
{
    if (m_placeholder || parts.empty() || index < 0 || index > Render::MeshPart::kLayerCount)
        return;
    if (index >= 1) {
        const uint32_t bit = 1u << (index - 1);
        m_overlayMask = (flag && texture != 0) ? (m_overlayMask | bit) : (m_overlayMask & ~bit);
    }
    for (Render::MeshPart& part : parts) {
        setPartLayerTexture(part, index, texture);
        part.material.blendMode = BlendModes::Alpha;
        part.material.alphaTest = 0;
    }
}

bool TileGeometryLoader::sampleHeight(double x, double y, double& height) const
{
    const int W = m_heightMap.width, H = m_heightMap.height;
    const double* b = m_heldKey.bounds;
    if (W <= 0 || H <= 0 || !(x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]) || !(b[2] > b[0]) ||
        !(b[3] > b[1]))
        return false;
    // Columns from the west edge, rows from one sample south of the north edge (the samples'
    // layout in build()): past the last column and north of row 0 the edge samples stand in.
    const double fx = W * (x - b[0]) / (b[2] - b[0]);
    const double fy = H - H * (y - b[1]) / (b[3] - b[1]) - 1.0;
    const int c0 = std::clamp(static_cast<int>(std::floor(fx)), -1, W),
              r0 = std::clamp(static_cast<int>(std::floor(fy)), -1, H);
    const int c1 = c0 + 1, r1 = r0 + 1;
    const double a = fx - std::floor(fx), bb = fy - std::floor(fy);
    double value;
    if (a > 1.0 - bb)
        value = (1.0 - bb) * sample(c1, r0) + (1.0 - a) * sample(c0, r1) + (a + bb - 1.0) * sample(c1, r1);
    else
        value = a * sample(c1, r0) + bb * sample(c0, r1) + (1.0 - a - bb) * sample(c0, r0);
    height = (value - kSeaLevel) * kHeightFactor;
    return true;
}

bool TileGeometryLoader::surfacePoint(const double point[3], double out[3]) const
{
    const Geodesy::Geodetic g = Geodesy::fromEarthCentred(point[0], point[1], point[2]);
    double x, y, height;
    Geodesy::toMercator(g, x, y);
    if (!sampleHeight(x, y, height))
        return false;
    toEarthCentred(x, y, height, out);
    return true;
}

bool TileGeometryLoader::intersectRay(const double origin[3], const double direction[3], double hit[3],
                                      double normal[3]) const
{
    const double local[3] = {origin[0] - m_origin[0], origin[1] - m_origin[1], origin[2] - m_origin[2]};
    double point[3];
    if (!nearestTriangleHit(m_vertices, 5, 2, m_gridIndices, local, direction, point, normal))
        return false;
    for (int axis = 0; axis < 3; ++axis)
        hit[axis] = point[axis] + m_origin[axis];
    return true;
}

bool TileGeometryLoader::intersectRayOrSkirt(const double origin[3], const double direction[3], double hit[3],
                                             double normal[3]) const
{
    const bool grid = intersectRay(origin, direction, hit, normal);
    const double local[3] = {origin[0] - m_origin[0], origin[1] - m_origin[1], origin[2] - m_origin[2]};
    double point[3], facing[3];
    if (!nearestTriangleHit(m_vertices, 5, 2, m_skirtIndices, local, direction, point, facing))
        return grid;
    for (int axis = 0; axis < 3; ++axis)
        point[axis] += m_origin[axis];
    auto along = [&](const double p[3]) {
        return std::hypot(p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]);
    };
    if (!grid || along(point) < along(hit)) {
        std::copy(point, point + 3, hit);
        std::copy(facing, facing + 3, normal);
    }
    return true;
}

int64_t TileGeometryLoader::intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                                double normal[3])
{
    double point[3], facing[3];
    const bool found = intersectRay(origin, direction, point, facing);
    return keepNearerHit(found, origin, point, facing, distance, hit, normal);
}

} // namespace Map3D
