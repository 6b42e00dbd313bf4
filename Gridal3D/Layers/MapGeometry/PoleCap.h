// The cap of one pole on the earth-centred globe: Web Mercator tiles stop at 85.0511 degrees, so
// without it the sky shows through a hole at each pole. A disc of one colour from the tiles' last
// latitude to the pole, its rim at the ground's height there (interpolated towards the pole), with
// a band and a skirt reaching out under the tiles from the rim, so no gap opens between it and the
// tiles from any side.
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

    // The longitude in degrees of rim point `i`.
    static double rimLongitude(int i);
    // Just outside the rim, under the tiles' last row: where the band round the rim lies.
    static constexpr double kBandLatitude = kRimLatitude - 0.1;
    // The ground's heights in metres at the kSegments rim points and at as many on the band's
    // latitude (any thread): the mesh is built again at the next drawing when they changed.
    void setRimHeights(const std::vector<double>& rim, const std::vector<double>& band);
    // On the render thread: the mesh, uploaded first when new heights came; null without a device
    // or before any heights.
    Render::RenderableMesh* renderable();

private:
    void build(const std::vector<double>& heights);

    bool m_north;
    std::mutex m_mutex;
    std::vector<double> m_heights;
    bool m_dirty = false;
    Render::RenderableMesh m_mesh;
};

} // namespace MapGeometry
