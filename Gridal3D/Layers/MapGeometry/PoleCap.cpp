// The pole cap's mesh: rings from the rim to the pole on the WGS 84 ellipsoid, a band and a skirt
// out under the tiles, one colour.
#include "MapGeometry/PoleCap.h"

#include "Foundation/Bitmap.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/RenderableKind.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace MapGeometry {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.00669437999014;
constexpr uint32_t kRgbaFormat = 2;
// Round the rim, a band reaches out under the tiles' last row: kBandBelow under the lowest ground
// measured along the segments on either side of its point, so the tiles cover it between the
// points too. From the band a skirt goes down to this far below the lowest ground measured (and
// as far again as the heights spread), kSkirtReach degrees out, so a tile edge a little off the
// rim's height is met from every side.
constexpr double kBandBelow = 600.0;
constexpr double kSkirtDepth = 100000.0;
constexpr double kSkirtReach = 1.0;

void earthCentred(double latitudeDegrees, double longitudeDegrees, double height, double out[3])
{
    const double latitude = latitudeDegrees * kPi / 180.0, longitude = longitudeDegrees * kPi / 180.0;
    const double sinLat = std::sin(latitude);
    const double n = kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
    out[0] = (n + height) * std::cos(latitude) * std::cos(longitude);
    out[1] = (n + height) * std::cos(latitude) * std::sin(longitude);
    out[2] = (n * (1.0 - kE2) + height) * sinLat;
}

double usable(double height) { return std::isfinite(height) ? height : 0.0; }

} // namespace

constexpr uint8_t PoleCap::kColour[3];

PoleCap::PoleCap(bool north) : m_north(north)
{
    m_mesh.kind = Render::kKindMeshTextured;
    m_mesh.passMask = 0xFFFFFCFFu; // every pass but the selection glow and the overlay, as the tiles
}

PoleCap::~PoleCap()
{
    Render::RenderableMesh::releaseParts(m_mesh, true);
}

double PoleCap::rimLongitude(int i)
{
    return -180.0 + 360.0 * i / kSegments;
}

double PoleCap::sampleLongitude(int j)
{
    return -180.0 + 360.0 * j / kSamples;
}

void PoleCap::setRimHeights(const std::vector<double>& rim, const std::vector<double>& band)
{
    if (rim.size() != static_cast<size_t>(kSamples) || band.size() != rim.size())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rim == m_rim && band == m_band)
        return;
    m_rim = rim;
    m_band = band;
    m_dirty = true;
}

Render::RenderableMesh* PoleCap::renderable()
{
    std::vector<double> rim, band;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dirty) {
            rim = m_rim;
            band = m_band;
            m_dirty = false;
        }
    }
    if (!rim.empty())
        build(rim, band);
    return m_mesh.parts.empty() ? nullptr : &m_mesh;
}

PoleCap::Shape PoleCap::shape(bool north, const std::vector<double>& rimSamples, const std::vector<double>& bandSamples)
{
    Shape out;
    if (rimSamples.size() != static_cast<size_t>(kSamples) || bandSamples.size() != rimSamples.size())
        return out;
    const double sign = north ? 1.0 : -1.0;
    auto sampleAt = [](const std::vector<double>& samples, int j) {
        return usable(samples[static_cast<size_t>((j + kSamples) % kSamples)]);
    };
    // Over the two segments either side of rim point i: the highest and lowest ground measured and
    // the largest step between neighbouring samples. The rim stands on the highest (any higher
    // and a steep rise shows as an ice spike over the tiles from inside); the band, hidden under
    // the tiles, keeps half a step further below the lowest, as the tiles may dip about that much
    // between two samples.
    std::vector<double> rim(kSegments), band(kSegments);
    double low = std::numeric_limits<double>::max(), high = -low;
    for (int i = 0; i < kSegments; ++i) {
        const int first = (i - 1) * kSamplesPerSegment, last = (i + 1) * kSamplesPerSegment;
        double rimHigh = -std::numeric_limits<double>::max(), groundLow = std::numeric_limits<double>::max();
        double step = 0.0;
        for (int j = first; j <= last; ++j) {
            const double r = sampleAt(rimSamples, j), b = sampleAt(bandSamples, j);
            rimHigh = std::max(rimHigh, r);
            groundLow = std::min({groundLow, r, b});
            if (j < last)
                step = std::max({step, std::fabs(sampleAt(rimSamples, j + 1) - r),
                                 std::fabs(sampleAt(bandSamples, j + 1) - b)});
        }
        rim[static_cast<size_t>(i)] = rimHigh + 1.0;
        band[static_cast<size_t>(i)] = groundLow - 0.5 * step - kBandBelow;
        low = std::min(low, groundLow);
        high = std::max(high, rimHigh);
    }
    double sum = 0.0;
    for (double height : rim)
        sum += height;
    const double poleHeight = sum / kSegments;
    const double skirt = low - kSkirtDepth - (high - low);

    // Rings 0 (the rim) to kRings - 1, then the pole, the band and the skirt's bottom ring.
    out.points.reserve(static_cast<size_t>((kRings + 2) * kSegments + 1) * 3);
    auto add = [&](double latitude, double longitude, double height) {
        double p[3];
        earthCentred(sign * latitude, longitude, height, p);
        out.points.insert(out.points.end(), p, p + 3);
    };
    for (int ring = 0; ring < kRings; ++ring) {
        const double f = static_cast<double>(ring) / kRings;
        const double latitude = kRimLatitude + (90.0 - kRimLatitude) * f;
        for (int i = 0; i < kSegments; ++i)
            add(latitude, rimLongitude(i), rim[static_cast<size_t>(i)] * (1.0 - f) + poleHeight * f);
    }
    const int pole = kRings * kSegments;
    add(90.0, 0.0, poleHeight);
    const int bandRing = bandVertex(0);
    for (int i = 0; i < kSegments; ++i)
        add(kBandLatitude, rimLongitude(i), band[static_cast<size_t>(i)]);
    const int skirtRing = bandRing + kSegments;
    for (int i = 0; i < kSegments; ++i)
        add(kRimLatitude - kSkirtReach, rimLongitude(i), skirt);

    std::vector<uint16_t>& indices = out.indices;
    // Quadrilaterals between two rings of kSegments points each.
    auto quads = [&indices](int from, int to) {
        for (int i = 0; i < kSegments; ++i) {
            const int j = (i + 1) % kSegments;
            const uint16_t a = static_cast<uint16_t>(from + i), b = static_cast<uint16_t>(from + j);
            const uint16_t c = static_cast<uint16_t>(to + j), d = static_cast<uint16_t>(to + i);
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    };
    for (int ring = 0; ring + 1 < kRings; ++ring)
        quads(ring * kSegments, (ring + 1) * kSegments);
    for (int i = 0; i < kSegments; ++i)
        indices.insert(indices.end(), {static_cast<uint16_t>((kRings - 1) * kSegments + i),
                                       static_cast<uint16_t>((kRings - 1) * kSegments + (i + 1) % kSegments),
                                       static_cast<uint16_t>(pole)});
    quads(0, bandRing);
    quads(bandRing, skirtRing);
    return out;
}

void PoleCap::build(const std::vector<double>& rim, const std::vector<double>& band)
{
    Render::IDevice* device = currentDevice();
    if (!device)
        return;
    const Shape shaped = shape(m_north, rim, band);
    if (shaped.points.empty())
        return;
    // Vertices relative to the pole, so floats keep them to the centimetre.
    const double* origin = shaped.points.data() + static_cast<size_t>(kRings * kSegments) * 3;
    std::vector<float> vertices;
    vertices.reserve(shaped.points.size() / 3 * 5);
    for (int axis = 0; axis < 3; ++axis) {
        m_mesh.boundsMin[axis] = std::numeric_limits<double>::max();
        m_mesh.boundsMax[axis] = -std::numeric_limits<double>::max();
    }
    for (size_t at = 0; at + 2 < shaped.points.size(); at += 3) {
        vertices.push_back(0.5f);
        vertices.push_back(0.5f);
        for (int axis = 0; axis < 3; ++axis) {
            const double p = shaped.points[at + static_cast<size_t>(axis)];
            vertices.push_back(static_cast<float>(p - origin[axis]));
            m_mesh.boundsMin[axis] = std::min(m_mesh.boundsMin[axis], p);
            m_mesh.boundsMax[axis] = std::max(m_mesh.boundsMax[axis], p);
        }
    }
    const std::vector<uint16_t>& indices = shaped.indices;

    Render::RenderableMesh::releaseParts(m_mesh, true);
    Foundation::Bitmap colour;
    colour.create(1, 1, kRgbaFormat, 255);
    std::copy(kColour, kColour + 3, colour.pixels.data());
    Render::MeshPart part;
    part.vertexBuffers[0] =
        device->createVertexBuffer(static_cast<int32_t>(vertices.size() * sizeof(float)), vertices.data(), false);
    part.endVertex = static_cast<int32_t>(vertices.size() / 5);
    part.indexBuffer =
        device->createIndexBuffer(static_cast<int32_t>(indices.size() * sizeof(uint16_t)), indices.data(), false);
    part.indexCount = static_cast<int32_t>(indices.size());
    part.texture = device->createTextureFromBitmap(colour, 0);
    // Seen from above or below, whichever way its triangles turn.
    part.material.cullMode = 2;
    m_mesh.parts.push_back(part);
    m_mesh.localMatrix = Platform::Matrix4::identity();
    m_mesh.localMatrix.m[12] = origin[0];
    m_mesh.localMatrix.m[13] = origin[1];
    m_mesh.localMatrix.m[14] = origin[2];
    m_mesh.ownerDevice = device;
    m_mesh.flags |= Render::Renderable::kDrawable;
}

} // namespace MapGeometry
