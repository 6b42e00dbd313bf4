// The cap of one pole on the earth-centred globe: Web Mercator tiles stop at 85.0511 degrees, so
// without it the sky shows through a hole at each pole. A disc of one colour from the tiles' last
// latitude to the pole, with a band and a skirt reaching out under the tiles from the rim, so no
// gap opens between it and the tiles from any side: the rim never lies below the tiles' edge
// (seen from outside the band rises from under the tiles to it, seen from inside the cap hides
// whatever lies under the tiles), and the band never lies above the tiles.
#pragma once
#include "Render/RenderableMesh.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace MapGeometry {

class PoleCap {
public:
    // The last latitude of Web Mercator tiles, in degrees.
    static constexpr double kRimLatitude = 85.05112877980659;
    // Points on the rim (longitudes 360 / kSegments degrees apart) and rings from rim to pole.
    static constexpr int kSegments = 128;
    static constexpr int kRings = 6;
    // Polar ice.
    static constexpr uint8_t kColour[3] = {222, 230, 236};

    explicit PoleCap(bool north);
    ~PoleCap();
    PoleCap(const PoleCap&) = delete;
    PoleCap& operator=(const PoleCap&) = delete;

    // The ground is measured kSamplesPerSegment times a segment along each row, so the rim's
    // straight edges can be kept off the tiles' edge between the rim points too.
    static constexpr int kSamplesPerSegment = 4;
    static constexpr int kSamples = kSegments * kSamplesPerSegment;
    // The longitude in degrees of rim point `i`.
    static double rimLongitude(int i);
    // The longitude in degrees of ground sample `j` (sample j * kSamplesPerSegment is rim point j).
    static double sampleLongitude(int j);
    // Just outside the rim, under the tiles' last row: where the band round the rim lies.
    static constexpr double kBandLatitude = kRimLatitude - 0.1;
    // The drawn ground's heights in metres at the kSamples longitudes, just inside the tiles'
    // last row (`rim`) and on the band's latitude (`band`), from any thread: the mesh is built
    // again at the next drawing when they changed. Other sizes are ignored.
    void setRimHeights(const std::vector<double>& rim, const std::vector<double>& band);

    // The mesh for the measured ground: earth-centred vertices (x, y, z a vertex) and triangles.
    // Vertex rimVertex(i) is rim point i, bandVertex(i) the band's point at its longitude.
    struct Shape {
        std::vector<double> points;
        std::vector<uint16_t> indices;
    };
    static Shape shape(bool north, const std::vector<double>& rim, const std::vector<double>& band);
    static constexpr int rimVertex(int i) { return i; }
    static constexpr int bandVertex(int i) { return kRings * kSegments + 1 + i; }
    // On the render thread: the mesh, uploaded first when new heights came; null without a device
    // or before any heights.
    Render::RenderableMesh* renderable();

private:
    void build(const std::vector<double>& rim, const std::vector<double>& band);

    bool m_north;
    std::mutex m_mutex;
    std::vector<double> m_rim, m_band;
    bool m_dirty = false;
    Render::RenderableMesh m_mesh;
};

} // namespace MapGeometry
